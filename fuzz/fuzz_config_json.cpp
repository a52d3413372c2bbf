// config.json as read at every start. A file that loads must survive a save
// and load again unchanged.
#include "base/json_writer.h"
#include "fuzz_input.h"
#include "portal/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = kovo::portal::parseConfig(kovo::fuzz::asText(data, size));
  if (!config) return 0;
  const std::string written = kovo::toJson(*config, kovo::JsonWriter::Style::kIndented);
  auto again = kovo::portal::parseConfig(written);
  kovo::fuzz::require(again.has_value(), "a written config reads back");
  kovo::fuzz::require(*again == *config, "a written config reads back equal");
  return 0;
}
