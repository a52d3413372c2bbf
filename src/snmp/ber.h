// The subset of ASN.1 BER that SNMP messages use: single-byte tags,
// definite lengths, INTEGER, OCTET STRING, NULL, OBJECT IDENTIFIER,
// SEQUENCE and the SNMP application and context types.
//
// Decoding is strict about structure and never trusts a length: every
// length is checked against the bytes actually present before anything is
// read or allocated. It accepts what real agents send that is merely
// unusual (non-minimal long-form lengths, unsigned values without the
// leading zero byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::snmp {

namespace tag {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kIpAddress = 0x40;
inline constexpr std::uint8_t kCounter32 = 0x41;
inline constexpr std::uint8_t kGauge32 = 0x42;
inline constexpr std::uint8_t kTimeTicks = 0x43;
inline constexpr std::uint8_t kOpaque = 0x44;
inline constexpr std::uint8_t kCounter64 = 0x46;
inline constexpr std::uint8_t kNoSuchObject = 0x80;
inline constexpr std::uint8_t kNoSuchInstance = 0x81;
inline constexpr std::uint8_t kEndOfMibView = 0x82;
inline constexpr std::uint8_t kGetRequest = 0xA0;
inline constexpr std::uint8_t kGetNextRequest = 0xA1;
inline constexpr std::uint8_t kResponse = 0xA2;
inline constexpr std::uint8_t kSetRequest = 0xA3;
inline constexpr std::uint8_t kGetBulkRequest = 0xA5;
inline constexpr std::uint8_t kInformRequest = 0xA6;
inline constexpr std::uint8_t kTrapV2 = 0xA7;
inline constexpr std::uint8_t kReport = 0xA8;
}  // namespace tag

// RFC 2578 allows at most 128 sub-identifiers, each below 2^32.
inline constexpr std::size_t kMaxOidLength = 128;

using Oid = std::vector<std::uint32_t>;

// "1.3.6.1" or ".1.3.6.1"; at least two arcs, the first 0, 1 or 2 (and the
// second below 40 unless the first is 2).
[[nodiscard]] Result<Oid> parseOid(std::string_view dotted);
// "1.3.6.1", no leading dot.
std::string oidText(const Oid& oid);
// Whether oid lies in the subtree (equal counts as inside).
bool oidHasPrefix(const Oid& oid, const Oid& prefix);

// One element: its tag and its content bytes (a view into the input).
struct Element {
  std::uint8_t tag = 0;
  std::string_view content;
};

// Reads consecutive elements from a byte string.
class BerReader {
 public:
  explicit BerReader(std::string_view data) : data_(data) {}

  bool atEnd() const { return data_.empty(); }
  std::size_t remaining() const { return data_.size(); }

  // The next element, whatever its tag.
  [[nodiscard]] Result<Element> next();
  // The next element, which must carry this tag.
  [[nodiscard]] Result<Element> expect(std::uint8_t tag, std::string_view what);

 private:
  std::string_view data_;
};

// Content decoders. Signed INTEGER: 1 to 8 bytes, two's complement.
[[nodiscard]] Result<std::int64_t> decodeInteger(std::string_view content);
// Counter32, Gauge32, TimeTicks (maxBits 32) and Counter64 (maxBits 64): big
// endian, a leading zero byte allowed, the value within maxBits.
[[nodiscard]] Result<std::uint64_t> decodeUnsigned(std::string_view content, unsigned maxBits);
[[nodiscard]] Result<Oid> decodeOid(std::string_view content);

// Builds elements; constructed ones (sequences, PDUs) are opened and closed
// around their content, and their lengths are filled in at close.
class BerWriter {
 public:
  BerWriter& integer(std::int64_t value, std::uint8_t tag = tag::kInteger);
  BerWriter& unsignedValue(std::uint8_t tag, std::uint64_t value);
  BerWriter& octets(std::string_view bytes, std::uint8_t tag = tag::kOctetString);
  BerWriter& null(std::uint8_t tag = tag::kNull);
  BerWriter& oid(const Oid& oid);
  BerWriter& begin(std::uint8_t tag);
  BerWriter& end();

  // Where the content of the last octets() call starts in what is written
  // so far (closing an element that encloses it moves it by that element's
  // header). Used to patch the authentication parameters once the digest
  // is known.
  std::size_t lastOctetsOffset() const { return lastOctets_; }
  // Bytes written so far, headers of still open elements not counted.
  std::size_t size() const { return out_.size(); }

  [[nodiscard]] std::string take();

 private:
  void header(std::uint8_t tag, std::size_t length);
  struct Open {
    std::uint8_t tag;
    std::size_t start;  // where the content begins in out_
  };
  std::string out_;
  std::vector<Open> open_;
  // Offsets of content starts shift when an enclosing length is inserted
  // in front of them; tracked for the one offset callers need.
  std::size_t lastOctets_ = 0;
};

}  // namespace kovo::snmp
