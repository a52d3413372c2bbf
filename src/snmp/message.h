// SNMP values, PDUs and the two message forms the engine speaks: the
// community message of version 2c (RFC 3416) and the version 3 message with
// user-based security parameters (RFC 3412, 3414).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "snmp/ber.h"

namespace kovo::snmp {

// A decoded answer never holds more bindings than this: far above what any
// request of ours asks for (at most 60 names, or 50 repetitions of a few
// columns), and it bounds the work one datagram can cause.
inline constexpr std::size_t kMaxVarBinds = 2048;

// One value. `type` is the BER tag; integer-like types keep their number in
// `number` (signed INTEGER as its two's complement bits), byte strings and
// Opaque in `bytes`, object identifiers in `oid`, IpAddress as its 4 bytes.
// NULL and the exceptions (noSuchObject, noSuchInstance, endOfMibView) have
// no content.
struct Value {
  std::uint8_t type = tag::kNull;
  std::uint64_t number = 0;
  std::string bytes;
  Oid oid;

  static Value integer(std::int64_t v) { return {tag::kInteger, static_cast<std::uint64_t>(v), {}, {}}; }
  static Value octets(std::string v) { return {tag::kOctetString, 0, std::move(v), {}}; }
  std::int64_t signedNumber() const { return static_cast<std::int64_t>(number); }
  // Any integer-typed value (counters above INT64_MAX read as INT64_MAX);
  // nothing for the other types.
  std::optional<std::int64_t> integer() const;
  // NULL or one of the three exceptions: the device has no value here.
  bool absent() const;
  bool operator==(const Value&) const = default;
};

// A value in its text form: byte strings as they are, numbers in decimal,
// object identifiers dotted with a leading ".", IpAddress dotted. A value
// the device did not return (NULL and the three exceptions) is the empty
// text. Nothing is trimmed.
std::string valueText(const Value& value);

struct VarBind {
  Oid name;
  Value value;
  bool operator==(const VarBind&) const = default;
};

struct Pdu {
  std::uint8_t type = tag::kGetRequest;
  std::int32_t requestId = 0;
  // GetBulk carries non-repeaters and max-repetitions in these two places.
  std::int32_t errorStatus = 0;
  std::int32_t errorIndex = 0;
  std::vector<VarBind> varBinds;
  bool operator==(const Pdu&) const = default;
};

inline constexpr std::int64_t kVersion2c = 1;
inline constexpr std::int64_t kVersion3 = 3;

struct CommunityMessage {
  std::int64_t version = kVersion2c;
  std::string community;
  Pdu pdu;
  bool operator==(const CommunityMessage&) const = default;
};

[[nodiscard]] std::string encodeCommunityMessage(const CommunityMessage& message);
[[nodiscard]] Result<CommunityMessage> decodeCommunityMessage(std::string_view datagram);

// Reads the PDU element itself (tag and content) and appends it to writer.
void encodePdu(BerWriter& writer, const Pdu& pdu);
[[nodiscard]] Result<Pdu> decodePdu(const Element& element);

// msgFlags bits.
inline constexpr std::uint8_t kFlagAuth = 0x01;
inline constexpr std::uint8_t kFlagPriv = 0x02;
inline constexpr std::uint8_t kFlagReportable = 0x04;
inline constexpr std::int64_t kUsmSecurityModel = 3;

struct UsmParameters {
  std::string engineId;
  std::int32_t engineBoots = 0;
  std::int32_t engineTime = 0;
  std::string userName;
  std::string authParameters;  // the truncated HMAC, or zeros while computing it
  std::string privParameters;  // the salt
  bool operator==(const UsmParameters&) const = default;
};

struct ScopedPdu {
  std::string contextEngineId;
  std::string contextName;
  Pdu pdu;
  bool operator==(const ScopedPdu&) const = default;
};

struct V3Message {
  std::int32_t messageId = 0;
  std::int32_t maxSize = 65507;
  std::uint8_t flags = 0;
  std::int64_t securityModel = kUsmSecurityModel;
  UsmParameters usm;
  // Exactly one of these: the plain scoped PDU, or its encryption.
  std::optional<ScopedPdu> scoped;
  std::string encryptedPdu;
  bool operator==(const V3Message&) const = default;
};

struct EncodedV3 {
  std::string bytes;
  std::size_t authOffset = 0;  // where authParameters sit in bytes
};
[[nodiscard]] EncodedV3 encodeV3Message(const V3Message& message);
// authOffset, when given, receives where the authentication parameters
// sit in the datagram as received (whatever length forms it used).
[[nodiscard]] Result<V3Message> decodeV3Message(std::string_view datagram, std::size_t* authOffset = nullptr);

[[nodiscard]] std::string encodeScopedPdu(const ScopedPdu& scoped);
[[nodiscard]] Result<ScopedPdu> decodeScopedPdu(std::string_view bytes);

// The version field of any SNMP message, to choose the decoder.
[[nodiscard]] Result<std::int64_t> messageVersion(std::string_view datagram);

}  // namespace kovo::snmp
