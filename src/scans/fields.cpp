#include "scans/fields.h"

#include <charconv>

namespace kovo::scans {

std::vector<std::string_view> splitFields(std::string_view line, std::size_t limit) {
  std::vector<std::string_view> fields;
  if (limit == 0) return fields;
  while (fields.size() + 1 < limit) {
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) break;
    fields.push_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  fields.push_back(line);
  return fields;
}

std::optional<std::int64_t> decimalValue(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kovo::scans
