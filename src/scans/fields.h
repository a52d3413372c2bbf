// Reading the one-record-per-line output of the scan scripts: fields
// separated by "|", the last field keeping whatever separators follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kovo::scans {

// At most `limit` fields; the last one takes the rest of the line.
std::vector<std::string_view> splitFields(std::string_view line, std::size_t limit);

// A whole decimal number (an optional sign, then digits only), or nullopt.
std::optional<std::int64_t> decimalValue(std::string_view text);

}  // namespace kovo::scans
