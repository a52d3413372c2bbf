#include "portal_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "base/text.h"

namespace kovo::devportal {

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string signCommand(std::string_view signingKey, std::int64_t id, std::string_view type,
                        std::string_view payload) {
  std::string message = std::to_string(id);
  message += '.';
  message += type;
  message += '.';
  message += payload;
  return hmacSha256Hex(signingKey, message);
}

std::string randomAlnum(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    unsigned char buffer[64];
    if (RAND_bytes(buffer, sizeof buffer) != 1) std::abort();  // no entropy: nothing safe to issue
    for (unsigned char b : buffer) {
      // 248 = 4 * 62: rejecting the top bytes keeps every character equally likely.
      if (b >= 248 || out.size() == length) continue;
      out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

}  // namespace kovo::devportal
