// Reading JSON through nlohmann/json without letting its exceptions escape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kovo {

// The parser's own diagnostic ("parse error at line 1, column 3: ...") on failure.
[[nodiscard]] Result<nlohmann::json> parseJson(std::string_view text);

// As parseJson, but the diagnostic never quotes the text (the parser's
// "; last read: '...'" goes): for documents that hold credentials.
[[nodiscard]] Result<nlohmann::json> parseJsonWithoutEcho(std::string_view text);

// Members of an object, Go-decoder style: absent or null reads as the zero
// value; a member of the wrong type is an error naming the key.
[[nodiscard]] Result<std::string> memberString(const nlohmann::json& object, std::string_view key);
[[nodiscard]] Result<std::int64_t> memberInt(const nlohmann::json& object, std::string_view key);
[[nodiscard]] Result<bool> memberBool(const nlohmann::json& object, std::string_view key);
[[nodiscard]] Result<double> memberNumber(const nlohmann::json& object, std::string_view key);

// The value as a 64-bit integer, when it is a JSON integer that fits.
std::optional<std::int64_t> asInt64(const nlohmann::json& v);

}  // namespace kovo
