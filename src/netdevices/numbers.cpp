#include <cmath>
#include <cstdlib>
#include <string>

#include "base/json_writer.h"
#include "netdevices/poll.h"

namespace kovo::netdevices {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> leadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  // Only the decimal form: strtod alone would also take "nan", "inf" and
  // hexadecimal numbers.
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> numAt(const nlohmann::json& object, std::span<const std::string_view> path) {
  const nlohmann::json* current = &object;
  for (const std::string_view key : path) {
    if (!current->is_object()) return std::nullopt;
    const auto it = current->find(key);
    if (it == current->end()) return std::nullopt;
    current = &*it;
  }
  if (current->is_number_integer()) {
    // Unsigned and signed 64-bit values alike, through double as the
    // decoded number would be.
    const double value = current->is_number_unsigned()
                             ? static_cast<double>(current->get<std::uint64_t>())
                             : static_cast<double>(current->get<std::int64_t>());
    return value;
  }
  if (current->is_number_float()) {
    const double value = current->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  if (current->is_string()) return leadingNumber(current->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> numAt(const nlohmann::json& object,
                            std::initializer_list<std::string_view> path) {
  return numAt(object, std::span<const std::string_view>(path.begin(), path.size()));
}

std::optional<std::int64_t> truncateToInt64(double value) {
  // 2^63 is exactly representable; every double below it and at or above
  // -2^63 truncates into range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> intAt(const nlohmann::json& object,
                                  std::initializer_list<std::string_view> path) {
  const auto number = numAt(object, path);
  if (!number) return std::nullopt;
  return truncateToInt64(*number);
}

std::string textOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::null:
      return {};
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return formatJsonNumber(value.get<double>());
    default:
      return toJson(value);
  }
}

std::string memberText(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it == object.end() ? std::string() : textOf(*it);
}

}  // namespace kovo::netdevices
