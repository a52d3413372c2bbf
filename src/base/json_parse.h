// Reading JSON through nlohmann/json without letting its exceptions escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kovo {

// Bounds on a document parseJson reads, whatever a peer sends. Every
// document the agent reads nests a handful of levels; the depth bound keeps
// the library's recursive walks (copies, comparisons, the writer) off the
// stack's limit. A decoded value costs up to about 100 bytes of memory
// however short its text ("{}"), so the value bound holds a parsed document
// near 100 MB; 100,000 portal commands are half of it.
inline constexpr int kMaxJsonDepth = 256;
inline constexpr std::size_t kMaxJsonValues = 1'000'000;

// The parser's own diagnostic ("parse error at line 1, column 3: ...") on
// failure. A document nested deeper than kMaxJsonDepth ("JSON nested deeper
// than 256 levels") or with more than kMaxJsonValues values ("JSON document
// of more than 1000000 values") is refused before anything is built.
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
