#include "base/json_parse.h"

#include <limits>

namespace kovo {

namespace {

// nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
std::string readerText(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto close = text.find("] "); close != std::string_view::npos) {
      text.remove_prefix(close + 2);
    }
  }
  return std::string(text);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error typeError(std::string_view key, const nlohmann::json& v, std::string_view want) {
  return Error("cannot read " + std::string(v.type_name()) + " into \"" + std::string(key) +
               "\" (want " + std::string(want) + ")");
}

// One pass over the text outside strings; anything malformed is left to
// the parser. Every value but the first follows a comma or opens its
// container's list, so commas and opening brackets bound the values.
Status checkBounds(std::string_view text) {
  int depth = 0;
  std::size_t values = 1;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) {
          return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        [[fallthrough]];
      case ',':
        if (++values > kMaxJsonValues) {
          return fail("JSON document of more than " + std::to_string(kMaxJsonValues) + " values");
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

Result<nlohmann::json> parseJson(std::string_view text) {
  RETURN_IF_ERROR(checkBounds(text));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(readerText(e));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<nlohmann::json> parseJsonWithoutEcho(std::string_view text) {
  auto doc = parseJson(text);
  if (doc) return doc;
  // The quoted token is always the last part of the message but for an
  // "; expected ..." that may follow it (and may itself be quoted text).
  std::string message = doc.error().message();
  if (const auto echo = message.find("; last read: '"); echo != std::string::npos) message.resize(echo);
  return fail(message);
}

Result<std::string> memberString(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return fail(typeError(key, *v, "string"));
  return v->get<std::string>();
}

Result<std::int64_t> memberInt(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr) return 0;
  if (const auto n = asInt64(*v)) return *n;
  return fail(typeError(key, *v, "64-bit integer"));
}

std::optional<std::int64_t> asInt64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return std::nullopt;
}

Result<bool> memberBool(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) return fail(typeError(key, *v, "boolean"));
  return v->get<bool>();
}

Result<double> memberNumber(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr) return 0.0;
  if (!v->is_number()) return fail(typeError(key, *v, "number"));
  return v->get<double>();
}

}  // namespace kovo
