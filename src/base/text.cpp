#include "base/text.h"

#include "base/utf8.h"

namespace kovo {

namespace {

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Width of the white-space rune that ends at s.size(), or 0.
std::size_t trailingSpaceWidth(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t w = 1; w <= 3 && w <= n; ++w) {
    const unsigned char c = static_cast<unsigned char>(s[n - w]);
    if (w == 1 && c < 0x80) return isUnicodeSpace(c) ? 1 : 0;
    if ((c & 0xC0) != 0x80) {  // lead byte
      const utf8::Decoded d = utf8::decode(s, n - w);
      return d.valid && d.width == w && isUnicodeSpace(d.rune) ? w : 0;
    }
  }
  return 0;
}

// Go's unicode.IsPrint, without the full tables: controls, spaces other than
// U+0020, format characters, private use and non-characters are not printable.
bool isPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == 0xA0 || r == 0xAD || r == 0x1680 || r == 0x061C || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string_view trimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode(s, 0);
    if (!d.valid || !isUnicodeSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  return s;
}

std::string_view trimRightSpace(std::string_view s) {
  while (const std::size_t w = trailingSpaceWidth(s)) s.remove_suffix(w);
  return s;
}

std::string_view trimSpace(std::string_view s) { return trimRightSpace(trimLeftSpace(s)); }

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  const auto flush = [&] {
    const std::string_view t = trimSpace(current);
    if (!t.empty()) lines.emplace_back(t);
    current.clear();
  };
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return lines;
}

std::string quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    const char32_t r = d.rune;
    if (!d.valid) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s.substr(i, d.width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += kHex[r >> 4];
            out += kHex[r & 0xF];
          } else {
            const bool small = r < 0x10000;
            out += small ? "\\u" : "\\U";
            for (int shift = small ? 12 : 28; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
          }
      }
    }
    i += d.width;
  }
  out += '"';
  return out;
}

std::string toHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

}  // namespace kovo
