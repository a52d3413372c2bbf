// The user-based security model's keys and transforms (RFC 3414, RFC 7860
// for the SHA-2 family, RFC 3826 for AES, and the Blumenthal key extension
// that net-snmp uses for AES-192 and AES-256).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/crypto.h"

namespace kovo::snmp {

enum class AuthProtocol { kNone, kMd5, kSha1, kSha224, kSha256, kSha384, kSha512 };
enum class PrivProtocol { kNone, kDes, kAes128, kAes192, kAes256 };

platform::crypto::Hash authHash(AuthProtocol protocol);
// The truncated HMAC carried in msgAuthenticationParameters: 12 bytes for
// MD5 and SHA-1, then 16, 24, 32 and 48 for SHA-224 to SHA-512.
std::size_t authParameterSize(AuthProtocol protocol);
// The key length each privacy protocol uses.
std::size_t privKeySize(PrivProtocol protocol);

// RFC 3414 A.2: the digest of the pass phrase repeated to one megabyte.
std::string passwordToKey(AuthProtocol protocol, std::string_view password);
// H(Ku || engineID || Ku).
std::string localizeKey(AuthProtocol protocol, std::string_view key, std::string_view engineId);

// The localized keys of one user at one engine. Pass phrases are only
// accepted when long enough (RFC 3414 asks for 8 characters at least), so
// a short one is the error here rather than a silent weak key.
struct UsmKeys {
  AuthProtocol auth = AuthProtocol::kNone;
  PrivProtocol priv = PrivProtocol::kNone;
  std::string authKey;
  std::string privKey;  // lengthened to privKeySize for AES-192/256
};
[[nodiscard]] Result<UsmKeys> localizeKeys(AuthProtocol auth, std::string_view authPass, PrivProtocol priv,
                                           std::string_view privPass, std::string_view engineId);

// The authentication parameters for a whole message whose own parameters
// are zero bytes of authParameterSize.
std::string authenticationDigest(const UsmKeys& keys, std::string_view message);
// Checks a received message in place: its parameters at authOffset are
// compared in constant time with the digest computed over the message with
// them zeroed.
bool authenticates(const UsmKeys& keys, std::string_view message, std::size_t authOffset);

// Encrypts a scoped PDU. salt is the sender's counter for this message;
// the privacy parameters to send come back with the encryption.
struct Sealed {
  std::string encrypted;
  std::string privParameters;
};
[[nodiscard]] Result<Sealed> encryptScopedPdu(const UsmKeys& keys, std::int32_t engineBoots, std::int32_t engineTime,
                                              std::uint64_t salt, std::string_view scopedPdu);
[[nodiscard]] Result<std::string> decryptScopedPdu(const UsmKeys& keys, std::int32_t engineBoots,
                                                   std::int32_t engineTime, std::string_view privParameters,
                                                   std::string_view encrypted);

}  // namespace kovo::snmp
