#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace kovo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      appendUnicodeEscape(out, d.rune);
    } else {
      out.append(text.substr(i, d.width));
    }
    i += d.width;
  }
  out += '"';
}

std::string formatJsonNumber(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  const double mag = std::fabs(d);
  const bool plain = mag == 0 || (mag >= 1e-6 && mag < 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (!plain) {
    // 1e-07 -> 1e-7, the form other JSON encoders print.
    const auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  return s;
}

void JsonWriter::newline(std::size_t depth) {
  if (style_ != Style::kIndented) return;
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.count++ > 0) out_ += ',';
  newline(stack_.size());
}

JsonWriter& JsonWriter::key(std::string_view name) {
  Level& top = stack_.back();
  if (top.count++ > 0) out_ += ',';
  newline(stack_.size());
  appendJsonString(out_, name);
  out_ += style_ == Style::kIndented ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, 0});
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  const bool filled = stack_.back().count > 0;
  stack_.pop_back();
  if (filled) newline(stack_.size());
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::endObject() { return close('}'); }

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, 0});
  return *this;
}

JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(double d) {
  beforeValue();
  out_ += formatJsonNumber(d);
  return *this;
}

JsonWriter& JsonWriter::nullValue() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::writeSigned(std::int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::writeUnsigned(std::uint64_t n) {
  beforeValue();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& doc) {
  using T = nlohmann::json::value_t;
  switch (doc.type()) {
    case T::object:
      beginObject();
      for (const auto& [k, v] : doc.items()) key(k).value(v);
      return endObject();
    case T::array:
      beginArray();
      for (const auto& v : doc) value(v);
      return endArray();
    case T::string: return value(doc.get_ref<const std::string&>());
    case T::boolean: return value(doc.get<bool>());
    case T::number_integer: return writeSigned(doc.get<std::int64_t>());
    case T::number_unsigned: return writeUnsigned(doc.get<std::uint64_t>());
    case T::number_float: return value(doc.get<double>());
    default: return nullValue();  // null, discarded, binary
  }
}

}  // namespace kovo
