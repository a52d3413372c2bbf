// Any document nlohmann/json accepts, written by our JSON writer, reads back
// equal (objects come back sorted, which equality ignores).
#include "base/json_parse.h"
#include "base/json_writer.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = kovo::parseJson(kovo::fuzz::asText(data, size));
  if (!doc) return 0;
  for (const auto style : {kovo::JsonWriter::Style::kCompact, kovo::JsonWriter::Style::kIndented}) {
    kovo::JsonWriter w(style);
    w.value(*doc);
    auto back = kovo::parseJson(w.str());
    kovo::fuzz::require(back.has_value(), "our output parses");
    kovo::fuzz::require(*back == *doc, "our output reads back equal");
  }
  return 0;
}
