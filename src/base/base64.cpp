#include "base/base64.h"

#include <array>

namespace kovo::base64 {

namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view chars(Alphabet a) { return a == Alphabet::kStandard ? kStd : kUrl; }

std::array<int, 256> reverse(std::string_view alphabet) {
  std::array<int, 256> map;
  map.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    map[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return map;
}

Error corrupt(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encode(std::string_view data, Alphabet alphabet, Padding padding) {
  const std::string_view abc = chars(alphabet);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
    out += abc[v & 63];
  }
  const std::size_t left = data.size() - i;
  if (left > 0) {
    const unsigned v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    if (left == 2) out += abc[v >> 6 & 63];
    if (padding == Padding::kPadded) out.append(left == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
  static const std::array<int, 256> kStdMap = reverse(kStd);
  static const std::array<int, 256> kUrlMap = reverse(kUrl);
  const std::array<int, 256>& map = alphabet == Alphabet::kStandard ? kStdMap : kUrlMap;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;
  std::size_t symbols = 0;  // alphabet characters seen
  std::size_t pads = 0;
  std::size_t firstPad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (padding == Padding::kRaw) return fail(corrupt(i));
      if (pads == 0) firstPad = i;
      ++pads;
      continue;
    }
    if (pads > 0 || map[c] < 0) return fail(corrupt(pads > 0 ? firstPad : i));
    acc = (acc << 6) | static_cast<unsigned>(map[c]);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return fail(corrupt(text.size()));
  if (padding == Padding::kPadded) {
    const std::size_t want = tail == 0 ? 0 : 4 - tail;
    if (pads != want) return fail(corrupt(pads > want ? firstPad : text.size()));
  }
  // The bits left over after the last whole byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail(corrupt(text.size() - 1 - pads));
  return out;
}

}  // namespace kovo::base64
