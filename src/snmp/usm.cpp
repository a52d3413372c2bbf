#include "snmp/usm.h"

namespace kovo::snmp {

namespace {

using platform::crypto::Hash;

constexpr std::size_t kPasswordExpansion = 1024 * 1024;
constexpr std::size_t kMinPassphrase = 8;

std::string bigEndian32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return out;
}

std::string bigEndian64(std::uint64_t v) { return bigEndian32(static_cast<std::uint32_t>(v >> 32)) + bigEndian32(static_cast<std::uint32_t>(v)); }

}  // namespace

Hash authHash(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::kMd5: return Hash::kMd5;
    case AuthProtocol::kSha1: return Hash::kSha1;
    case AuthProtocol::kSha224: return Hash::kSha224;
    case AuthProtocol::kSha256: return Hash::kSha256;
    case AuthProtocol::kSha384: return Hash::kSha384;
    case AuthProtocol::kSha512: return Hash::kSha512;
    case AuthProtocol::kNone: break;
  }
  return Hash::kMd5;
}

std::size_t authParameterSize(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::kNone: return 0;
    case AuthProtocol::kMd5:
    case AuthProtocol::kSha1: return 12;
    case AuthProtocol::kSha224: return 16;
    case AuthProtocol::kSha256: return 24;
    case AuthProtocol::kSha384: return 32;
    case AuthProtocol::kSha512: return 48;
  }
  return 0;
}

std::size_t privKeySize(PrivProtocol protocol) {
  switch (protocol) {
    case PrivProtocol::kNone: return 0;
    case PrivProtocol::kDes:
    case PrivProtocol::kAes128: return 16;  // DES: the key, then the pre-IV
    case PrivProtocol::kAes192: return 24;
    case PrivProtocol::kAes256: return 32;
  }
  return 0;
}

std::string passwordToKey(AuthProtocol protocol, std::string_view password) {
  auto hasher = platform::crypto::makeHasher(authHash(protocol));
  if (password.empty()) return hasher->finish();
  // Feed the repetition in 64 KiB pieces rather than byte by byte.
  std::string chunk;
  chunk.reserve(64 * 1024 + password.size());
  while (chunk.size() < 64 * 1024 + password.size()) chunk += password;
  std::size_t fed = 0;
  std::size_t offset = 0;  // where in the password the next piece starts
  while (fed < kPasswordExpansion) {
    const std::size_t n = std::min<std::size_t>(64 * 1024, kPasswordExpansion - fed);
    hasher->update(std::string_view(chunk).substr(offset, n));
    fed += n;
    offset = (offset + n) % password.size();
  }
  return hasher->finish();
}

std::string localizeKey(AuthProtocol protocol, std::string_view key, std::string_view engineId) {
  std::string material(key);
  material += engineId;
  material += key;
  return platform::crypto::digest(authHash(protocol), material);
}

Result<UsmKeys> localizeKeys(AuthProtocol auth, std::string_view authPass, PrivProtocol priv,
                             std::string_view privPass, std::string_view engineId) {
  UsmKeys keys;
  keys.auth = auth;
  keys.priv = auth == AuthProtocol::kNone ? PrivProtocol::kNone : priv;
  if (auth == AuthProtocol::kNone) return keys;
  if (authPass.size() < kMinPassphrase) return fail("authentication pass phrase shorter than 8 characters");
  keys.authKey = localizeKey(auth, passwordToKey(auth, authPass), engineId);
  if (keys.priv == PrivProtocol::kNone) return keys;
  if (privPass.size() < kMinPassphrase) return fail("privacy pass phrase shorter than 8 characters");
  std::string privKey = localizeKey(auth, passwordToKey(auth, privPass), engineId);
  // Blumenthal: append the digest of what is there until it is long enough.
  const std::size_t wanted = privKeySize(keys.priv);
  while (privKey.size() < wanted) privKey += platform::crypto::digest(authHash(auth), privKey);
  privKey.resize(wanted);
  keys.privKey = std::move(privKey);
  return keys;
}

std::string authenticationDigest(const UsmKeys& keys, std::string_view message) {
  return platform::crypto::hmac(authHash(keys.auth), keys.authKey, message).substr(0, authParameterSize(keys.auth));
}

bool authenticates(const UsmKeys& keys, std::string_view message, std::size_t authOffset) {
  const std::size_t size = authParameterSize(keys.auth);
  if (size == 0 || authOffset > message.size() || message.size() - authOffset < size) return false;
  std::string zeroed(message);
  const std::string given = zeroed.substr(authOffset, size);
  zeroed.replace(authOffset, size, size, '\0');
  const std::string expected = authenticationDigest(keys, zeroed);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < size; ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

Result<Sealed> encryptScopedPdu(const UsmKeys& keys, std::int32_t engineBoots, std::int32_t engineTime,
                                std::uint64_t salt, std::string_view scopedPdu) {
  using platform::crypto::Cipher;
  if (keys.priv == PrivProtocol::kNone) return fail("no privacy protocol");
  Sealed sealed;
  if (keys.priv == PrivProtocol::kDes) {
    // RFC 3414 8.1.1.1: salt = boots || 32-bit counter; IV = pre-IV XOR salt.
    sealed.privParameters = bigEndian32(static_cast<std::uint32_t>(engineBoots)) + bigEndian32(static_cast<std::uint32_t>(salt));
    std::string iv = keys.privKey.substr(8, 8);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<char>(iv[i] ^ sealed.privParameters[i]);
    std::string padded(scopedPdu);
    padded.resize((padded.size() + 7) / 8 * 8, '\0');
    ASSIGN_OR_RETURN(sealed.encrypted, platform::crypto::encrypt(Cipher::kDesCbc, keys.privKey.substr(0, 8), iv, padded));
    return sealed;
  }
  // RFC 3826 3.1.2.1: IV = boots || time || 64-bit salt.
  sealed.privParameters = bigEndian64(salt);
  const std::string iv = bigEndian32(static_cast<std::uint32_t>(engineBoots)) +
                         bigEndian32(static_cast<std::uint32_t>(engineTime)) + sealed.privParameters;
  ASSIGN_OR_RETURN(sealed.encrypted, platform::crypto::encrypt(Cipher::kAesCfb, keys.privKey, iv, scopedPdu));
  return sealed;
}

Result<std::string> decryptScopedPdu(const UsmKeys& keys, std::int32_t engineBoots, std::int32_t engineTime,
                                     std::string_view privParameters, std::string_view encrypted) {
  using platform::crypto::Cipher;
  if (keys.priv == PrivProtocol::kNone) return fail("no privacy protocol");
  if (privParameters.size() != 8) return fail("privacy parameters of " + std::to_string(privParameters.size()) + " bytes");
  if (keys.priv == PrivProtocol::kDes) {
    if (encrypted.size() % 8 != 0) return fail("DES-encrypted data of " + std::to_string(encrypted.size()) + " bytes");
    std::string iv = keys.privKey.substr(8, 8);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<char>(iv[i] ^ privParameters[i]);
    return platform::crypto::decrypt(Cipher::kDesCbc, keys.privKey.substr(0, 8), iv, encrypted);
  }
  const std::string iv = bigEndian32(static_cast<std::uint32_t>(engineBoots)) +
                         bigEndian32(static_cast<std::uint32_t>(engineTime)) + std::string(privParameters);
  return platform::crypto::decrypt(Cipher::kAesCfb, keys.privKey, iv, encrypted);
}

}  // namespace kovo::snmp
