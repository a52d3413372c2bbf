// The enrollment an executable carries: its trailer (the file's last bytes)
// or its file name.
#include "core/embedded.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, text] = kovo::fuzz::select(data, size, 2);
  const auto found = selector == 0 ? kovo::core::parseTrailer(text) : kovo::core::parseFileName(text);
  if (found) kovo::fuzz::require(found->token.size() <= text.size(), "a token comes from the input");
  return 0;
}
