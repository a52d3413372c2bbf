#include "platform/x509.h"

#include <cstdint>

namespace kovo::platform::x509 {

std::string serialHex(std::string_view twosComplement) {
  if (twosComplement.empty()) return "<NIL>";
  std::string magnitude(twosComplement);
  const bool negative = (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0;
  if (negative) {
    // Two's complement back to the magnitude: invert, then add one.
    for (char& c : magnitude) c = static_cast<char>(~static_cast<unsigned char>(c));
    for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it) {
      *it = static_cast<char>(static_cast<unsigned char>(*it) + 1);
      if (*it != 0) break;
    }
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : magnitude) {
    const auto b = static_cast<unsigned char>(c);
    if (hex.empty() && b < 0x10) {
      if (b != 0) hex += kDigits[b];
      continue;
    }
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  if (hex.empty()) return "0";
  return negative ? "-" + hex : hex;
}

namespace detail {

Status checkSingleSequence(std::string_view der) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
  if (der.size() < 2 || byte(0) != 0x30) return fail("not a DER certificate");
  std::size_t header = 2;
  std::uint64_t length = byte(1);
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // 0x80 is BER's indefinite length; DER lengths fit in a few bytes.
    if (count == 0 || count > 4 || der.size() < 2 + count) return fail("not a DER certificate");
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | byte(2 + i);
    header += count;
  }
  if (length != der.size() - header) return fail("not exactly one DER certificate");
  return {};
}

KeyAlgorithm algorithmFromOid(std::string_view dottedOid) {
  if (dottedOid == "1.2.840.113549.1.1.1") return KeyAlgorithm::kRsa;
  if (dottedOid == "1.2.840.10040.4.1") return KeyAlgorithm::kDsa;
  if (dottedOid == "1.2.840.10045.2.1") return KeyAlgorithm::kEcdsa;
  if (dottedOid == "1.3.101.112") return KeyAlgorithm::kEd25519;
  return KeyAlgorithm::kOther;
}

bool isReportableDnsName(std::string_view name) {
  for (const char c : name) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace kovo::platform::x509
