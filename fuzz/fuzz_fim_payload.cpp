// The fim_scan payload and the shell name patterns (first byte picks).
// Whatever arrives, there is a watch to scan; watches that were read write
// back to a payload that reads the same; a pattern without wildcards
// matches exactly its own text.
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "fuzz_input.h"
#include "scans/fim_scan.h"

namespace {

struct Payload {
  const std::vector<kovo::scans::FimWatch>& watches;
  void writeJson(kovo::JsonWriter& w) const {
    w.beginObject();
    w.key("watches").value(watches);
    w.endObject();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace s = kovo::scans;
  const auto [selector, text] = kovo::fuzz::select(data, size, 2);
  if (selector == 0) {
    const auto watches = s::fimWatches(text);
    kovo::fuzz::require(!watches.empty(), "a watch to scan");
    const auto parsed = s::parseFimPayload(text);
    if (parsed && !parsed->empty() && text != "{}") {
      kovo::fuzz::require(watches == *parsed, "the payload's own watches");
      const std::string again = kovo::toJson(Payload{watches});
      const auto reread = s::parseFimPayload(again);
      kovo::fuzz::require(reread && *reread == watches, "written watches read back equal");
    } else {
      kovo::fuzz::require(watches == s::defaultFimWatches(), "the defaults otherwise");
    }
    return 0;
  }
  const auto cut = text.find('\n');
  const std::string_view pattern = text.substr(0, cut);
  const std::string_view name =
      cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const bool matched = s::shellPatternMatch(pattern, name);
  if (pattern.find_first_of("*?[") == std::string_view::npos) {
    kovo::fuzz::require(matched == (pattern == name), "a literal pattern matches only itself");
  }
  if (s::shellPatternMatch(pattern, pattern) &&
      pattern.find_first_of("?[") == std::string_view::npos) {
    kovo::fuzz::require(
        s::shellPatternMatch(std::string(pattern) + "*", std::string(pattern) + "x"),
        "a trailing star takes any tail");
  }
  return 0;
}
