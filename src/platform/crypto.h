// Digests, HMAC, the two block ciphers SNMPv3 privacy needs, and random
// bytes. OpenSSL on POSIX, BCrypt on Windows (which lacks SHA-224: the
// Windows backend computes that one itself). Outputs are raw bytes; toHex
// in base/text.h writes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::platform::crypto {

enum class Hash { kMd5, kSha1, kSha256, kSha384, kSha512, kSha224 };

constexpr std::size_t digestSize(Hash hash) {
  switch (hash) {
    case Hash::kMd5: return 16;
    case Hash::kSha1: return 20;
    case Hash::kSha256: return 32;
    case Hash::kSha384: return 48;
    case Hash::kSha512: return 64;
    case Hash::kSha224: return 28;
  }
  return 0;
}

std::string digest(Hash hash, std::string_view data);
std::string hmac(Hash hash, std::string_view key, std::string_view data);

inline std::string sha256(std::string_view data) { return digest(Hash::kSha256, data); }
inline std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(Hash::kSha256, key, data);
}

// Incremental digest, for data that arrives in pieces (downloads, files).
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void update(std::string_view data) = 0;
  virtual std::string finish() = 0;  // once
};
std::unique_ptr<Hasher> makeHasher(Hash hash);

// The same digest computed on a thread of its own, so hashing overlaps
// with whatever produces the data (a download writing to disk). update
// copies the data and returns at once unless kMaxPendingHashBytes wait.
std::unique_ptr<Hasher> makeBackgroundHasher(Hash hash);
inline constexpr std::size_t kMaxPendingHashBytes = 8 << 20;

// DES in CBC mode (8-byte key and IV; the data a multiple of 8 bytes, no
// padding added or removed) and AES in 128-bit CFB mode (16-, 24- or
// 32-byte key, 16-byte IV, any data length). A wrong key, IV or data
// length is the error.
enum class Cipher { kDesCbc, kAesCfb };
[[nodiscard]] Result<std::string> encrypt(Cipher cipher, std::string_view key, std::string_view iv,
                                          std::string_view data);
[[nodiscard]] Result<std::string> decrypt(Cipher cipher, std::string_view key, std::string_view iv,
                                          std::string_view data);

// Cryptographically secure random bytes.
[[nodiscard]] Result<std::string> randomBytes(std::size_t count);

}  // namespace kovo::platform::crypto
