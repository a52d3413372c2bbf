// Shell file-name patterns, matched by character (UTF-8 code point): a
// pattern is checked whole first, so an invalid one matches nothing even
// when a name would fail before reaching the fault.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "scans/fim_scan.h"

namespace kovo::scans {

namespace {

struct Range {
  char32_t lo, hi;
};

struct Token {
  enum Kind { kLiteral, kAny, kStar, kClass } kind;
  char32_t rune = 0;
  bool negated = false;
  std::vector<Range> ranges;
};

std::vector<char32_t> runes(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    // An invalid byte stands for itself, so it can still match literally.
    out.push_back(d.valid ? d.rune : 0x110000 + static_cast<unsigned char>(text[pos]));
    pos += d.width;
  }
  return out;
}

std::optional<std::vector<Token>> compile(std::string_view pattern) {
  const std::vector<char32_t> p = runes(pattern);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    const char32_t c = p[i];
    if (c == U'*') {
      tokens.push_back({Token::kStar});
      ++i;
    } else if (c == U'?') {
      tokens.push_back({Token::kAny});
      ++i;
    } else if (c == U'[') {
      Token t{Token::kClass};
      ++i;
      if (i < p.size() && p[i] == U'^') {
        t.negated = true;
        ++i;
      }
      while (true) {
        if (i >= p.size()) return std::nullopt;  // no closing bracket
        if (p[i] == U']' && !t.ranges.empty()) break;
        if (p[i] == U']' || p[i] == U'-') return std::nullopt;
        Range r{p[i], p[i]};
        ++i;
        if (i < p.size() && p[i] == U'-') {
          ++i;
          if (i >= p.size() || p[i] == U']' || p[i] == U'-') return std::nullopt;
          r.hi = p[i++];
          if (r.hi < r.lo) return std::nullopt;
        }
        t.ranges.push_back(r);
      }
      ++i;
      tokens.push_back(std::move(t));
    } else {
      tokens.push_back({Token::kLiteral, c});
      ++i;
    }
  }
  return tokens;
}

bool matchOne(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::kLiteral:
      return t.rune == c;
    case Token::kAny:
      return true;
    case Token::kClass: {
      bool in = false;
      for (const Range& r : t.ranges) in = in || (c >= r.lo && c <= r.hi);
      return in != t.negated;
    }
    case Token::kStar:
      return false;
  }
  return false;
}

}  // namespace

bool shellPatternMatch(std::string_view pattern, std::string_view name) {
  const auto tokens = compile(pattern);
  if (!tokens) return false;
  const std::vector<char32_t> s = runes(name);
  // Greedy with backtracking to the last star: linear in practice, never
  // exponential.
  std::size_t ti = 0, si = 0;
  std::optional<std::size_t> starToken;
  std::size_t starName = 0;
  while (si < s.size()) {
    if (ti < tokens->size() && (*tokens)[ti].kind == Token::kStar) {
      starToken = ti++;
      starName = si;
    } else if (ti < tokens->size() && matchOne((*tokens)[ti], s[si])) {
      ++ti;
      ++si;
    } else if (starToken) {
      ti = *starToken + 1;
      si = ++starName;
    } else {
      return false;
    }
  }
  while (ti < tokens->size() && (*tokens)[ti].kind == Token::kStar) ++ti;
  return ti == tokens->size();
}

}  // namespace kovo::scans
