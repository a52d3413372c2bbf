#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace kovo::platform::crypto {

namespace {

// The EVP_MD_fetch results are owned by OpenSSL's default library context and
// are safe to share between threads; fetching once avoids a lookup per call.
const EVP_MD* mdFor(Hash hash) {
  static const EVP_MD* const table[] = {
      EVP_MD_fetch(nullptr, "MD5", nullptr),    EVP_MD_fetch(nullptr, "SHA1", nullptr),
      EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_fetch(nullptr, "SHA384", nullptr),
      EVP_MD_fetch(nullptr, "SHA512", nullptr), EVP_MD_fetch(nullptr, "SHA224", nullptr),
  };
  const EVP_MD* md = table[static_cast<int>(hash)];
  // Only an OpenSSL built without these algorithms gets here; nothing can
  // continue sensibly without its digests.
  if (md == nullptr) std::abort();
  return md;
}

class EvpHasher final : public Hasher {
 public:
  explicit EvpHasher(Hash hash) : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, mdFor(hash), nullptr) != 1) std::abort();
  }
  ~EvpHasher() override { EVP_MD_CTX_free(ctx_); }
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;

  void update(std::string_view data) override {
    if (!data.empty()) EVP_DigestUpdate(ctx_, data.data(), data.size());
  }

  std::string finish() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Single DES lives in OpenSSL 3's legacy provider; loading it drops the
// implicit default provider, so both are loaded, once, and unloaded at exit.
struct Providers {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
  ~Providers() {
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    if (fallback != nullptr) OSSL_PROVIDER_unload(fallback);
  }
};

void loadProviders() { static const Providers providers; }

std::string opensslError() {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return buf;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

Result<std::string> runCipher(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data,
                              bool encrypting) {
  const char* name = nullptr;
  if (cipher == Cipher::kDesCbc) {
    if (key.size() != 8 || iv.size() != 8) return fail("DES-CBC wants an 8-byte key and IV");
    if (data.size() % 8 != 0) return fail("DES-CBC data of " + std::to_string(data.size()) + " bytes");
    name = "DES-CBC";
  } else {
    if (iv.size() != 16) return fail("AES-CFB wants a 16-byte IV");
    if (key.size() == 16) {
      name = "AES-128-CFB";
    } else if (key.size() == 24) {
      name = "AES-192-CFB";
    } else if (key.size() == 32) {
      name = "AES-256-CFB";
    } else {
      return fail("AES key of " + std::to_string(key.size()) + " bytes");
    }
  }
  loadProviders();
  std::unique_ptr<EVP_CIPHER, CipherFree> algorithm(EVP_CIPHER_fetch(nullptr, name, nullptr));
  if (!algorithm) return fail(std::string(name) + ": " + opensslError());
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("cipher: out of memory");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex2(ctx.get(), algorithm.get(), k, v, encrypting ? 1 : 0, nullptr) != 1) {
    return fail(std::string(name) + ": " + opensslError());
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(data.size() + 16, '\0');
  int written = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1) {
    return fail(std::string(name) + ": " + opensslError());
  }
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace

Result<std::string> encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data) {
  return runCipher(cipher, key, iv, data, true);
}

Result<std::string> decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data) {
  return runCipher(cipher, key, iv, data, false);
}

std::string digest(Hash hash, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, mdFor(hash), nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmac(Hash hash, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const void* keyPtr = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(mdFor(hash), keyPtr, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &len) == nullptr) {
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::unique_ptr<Hasher> makeHasher(Hash hash) { return std::make_unique<EvpHasher>(hash); }

Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return fail(std::string("random bytes: ") + buf);
  }
  return out;
}

}  // namespace kovo::platform::crypto
