#include "platform/crypto.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/windows/wide.h"

namespace kovo::platform::crypto {

namespace {

constexpr int kHashCount = 5;

const wchar_t* algorithmId(Hash hash) {
  switch (hash) {
    case Hash::kMd5:
      return BCRYPT_MD5_ALGORITHM;
    case Hash::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case Hash::kSha256:
      return BCRYPT_SHA256_ALGORITHM;
    case Hash::kSha384:
      return BCRYPT_SHA384_ALGORITHM;
    case Hash::kSha512:
      return BCRYPT_SHA512_ALGORITHM;
  }
  return BCRYPT_SHA256_ALGORITHM;
}

// Opening a provider is slow, and a provider handle may be used by many
// threads at once to create hash objects, so each one is opened once for the
// life of the process (never closed: it is needed until exit).
struct Providers {
  BCRYPT_ALG_HANDLE plain[kHashCount] = {};
  BCRYPT_ALG_HANDLE keyed[kHashCount] = {};
  DWORD objectSize[kHashCount] = {};
  DWORD keyedObjectSize[kHashCount] = {};

  Providers() {
    for (int i = 0; i < kHashCount; ++i) {
      const wchar_t* id = algorithmId(static_cast<Hash>(i));
      if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&plain[i], id, nullptr, 0)) ||
          !BCRYPT_SUCCESS(
              ::BCryptOpenAlgorithmProvider(&keyed[i], id, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        // The digests are part of every supported Windows; without them
        // nothing here can work.
        std::abort();
      }
      objectSize[i] = property(plain[i], BCRYPT_OBJECT_LENGTH);
      keyedObjectSize[i] = property(keyed[i], BCRYPT_OBJECT_LENGTH);
    }
  }

  static DWORD property(BCRYPT_ALG_HANDLE alg, const wchar_t* name) {
    DWORD value = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(alg, name, reinterpret_cast<PUCHAR>(&value),
                                            sizeof value, &got, 0))) {
      std::abort();
    }
    return value;
  }
};

const Providers& providers() {
  static const Providers p;
  return p;
}

class BcryptHasher final : public Hasher {
 public:
  // keyed: HMAC with key (an empty HMAC key is still HMAC); otherwise a plain
  // digest and key is ignored.
  BcryptHasher(Hash hash, bool keyed, std::string_view key) : size_(digestSize(hash)) {
    const Providers& p = providers();
    const int i = static_cast<int>(hash);
    object_.resize(keyed ? p.keyedObjectSize[i] : p.objectSize[i]);
    if (!keyed) key = {};
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(keyed ? p.keyed[i] : p.plain[i], &handle_,
                                           object_.data(), static_cast<ULONG>(object_.size()),
                                           reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                           static_cast<ULONG>(key.size()), 0))) {
      std::abort();
    }
  }
  ~BcryptHasher() override {
    if (handle_ != nullptr) ::BCryptDestroyHash(handle_);
  }
  BcryptHasher(const BcryptHasher&) = delete;
  BcryptHasher& operator=(const BcryptHasher&) = delete;

  void update(std::string_view data) override {
    // BCryptHashData takes a ULONG length; feed large inputs in pieces.
    while (!data.empty()) {
      const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
      ::BCryptHashData(handle_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                       static_cast<ULONG>(n), 0);
      data.remove_prefix(n);
    }
  }

  std::string finish() override {
    std::string out(size_, '\0');
    ::BCryptFinishHash(handle_, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(size_), 0);
    return out;
  }

 private:
  std::size_t size_;
  std::vector<UCHAR> object_;
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

std::string digest(Hash hash, std::string_view data) {
  BcryptHasher h(hash, false, {});
  h.update(data);
  return h.finish();
}

std::string hmac(Hash hash, std::string_view key, std::string_view data) {
  BcryptHasher h(hash, true, key);
  h.update(data);
  return h.finish();
}

std::unique_ptr<Hasher> makeHasher(Hash hash) {
  return std::make_unique<BcryptHasher>(hash, false, "");
}

Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = std::min<std::size_t>(count - done, 1u << 30);
    const NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                                          static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(st)) {
      return fail("random bytes: " + win::errorText(static_cast<DWORD>(st)));
    }
    done += n;
  }
  return out;
}

}  // namespace kovo::platform::crypto
