// The portal's answer to a shell exchange, and the cut of a shell's output
// at a character boundary before it is sent.
#include "fuzz_input.h"
#include "shell/sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, text] = kovo::fuzz::select(data, size, 2);
  if (selector == 0) {
    (void)kovo::shell::parseShellSyncResponse(text);
    return 0;
  }
  const std::string bytes(text);
  const auto [send, keep] = kovo::shell::splitValidUTF8(bytes);
  kovo::fuzz::require(send + keep == bytes, "nothing lost or reordered");
  kovo::fuzz::require(keep.size() < 4, "only a cut character waits");
  return 0;
}
