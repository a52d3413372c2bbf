#include "platform/crypto.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cwchar>
#include <cstdlib>
#include <vector>

#include "platform/windows/sha224.h"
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
    case Hash::kSha224:
      break;  // not a BCrypt algorithm: see Sha224Hasher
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

class Sha224Hasher final : public Hasher {
 public:
  void update(std::string_view data) override { sha_.update(data); }
  std::string finish() override { return sha_.finish(); }

 private:
  Sha224 sha_;
};

// RFC 2104 over our own SHA-224.
std::string hmacSha224(std::string_view key, std::string_view data) {
  std::string block = key.size() > Sha224::kBlockSize ? digest(Hash::kSha224, key) : std::string(key);
  block.resize(Sha224::kBlockSize, '\0');
  std::string inner = block, outer = block;
  for (std::size_t i = 0; i < block.size(); ++i) {
    inner[i] = static_cast<char>(inner[i] ^ 0x36);
    outer[i] = static_cast<char>(outer[i] ^ 0x5c);
  }
  Sha224 first;
  first.update(inner);
  first.update(data);
  Sha224 second;
  second.update(outer);
  second.update(first.finish());
  return second.finish();
}

struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~KeyHandle() {
    if (h != nullptr) ::BCryptDestroyKey(h);
  }
};

// The block ciphers in ECB mode, opened once like the hash providers; the
// chaining (CBC for DES, 128-bit CFB for AES) is done here, because BCrypt's
// CFB feeds back 8 bits unless told otherwise and not every BCrypt
// implementation (wine's among them) can be told. Single DES falls back to
// triple DES with the key three times (which is DES) where DES itself is
// missing.
struct CipherProviders {
  BCRYPT_ALG_HANDLE des = nullptr;
  bool desIsTriple = false;
  BCRYPT_ALG_HANDLE aes = nullptr;
  CipherProviders() {
    if (!open(des, BCRYPT_DES_ALGORITHM) && open(des, BCRYPT_3DES_ALGORITHM)) desIsTriple = true;
    open(aes, BCRYPT_AES_ALGORITHM);
  }
  static bool open(BCRYPT_ALG_HANDLE& alg, const wchar_t* id) {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, id, nullptr, 0))) {
      alg = nullptr;
      return false;
    }
    const wchar_t* mode = BCRYPT_CHAIN_MODE_ECB;
    if (!BCRYPT_SUCCESS(::BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                                            static_cast<ULONG>((std::wcslen(mode) + 1) * sizeof(wchar_t)), 0))) {
      ::BCryptCloseAlgorithmProvider(alg, 0);
      alg = nullptr;
      return false;
    }
    return true;
  }
};

// One block through the raw cipher.
Status blockCipher(BCRYPT_KEY_HANDLE key, bool encrypting, std::string_view in, char* out) {
  ULONG written = 0;
  auto* i = reinterpret_cast<PUCHAR>(const_cast<char*>(in.data()));
  auto* o = reinterpret_cast<PUCHAR>(out);
  const auto n = static_cast<ULONG>(in.size());
  const NTSTATUS st = encrypting ? ::BCryptEncrypt(key, i, n, nullptr, nullptr, 0, o, n, &written, 0)
                                 : ::BCryptDecrypt(key, i, n, nullptr, nullptr, 0, o, n, &written, 0);
  if (!BCRYPT_SUCCESS(st) || written != n) return fail(win::errorText(static_cast<DWORD>(st)));
  return {};
}

Result<std::string> runCipher(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data,
                              bool encrypting) {
  static const CipherProviders providers;
  const bool des = cipher == Cipher::kDesCbc;
  if (des) {
    if (key.size() != 8 || iv.size() != 8) return fail("DES-CBC wants an 8-byte key and IV");
    if (data.size() % 8 != 0) return fail("DES-CBC data of " + std::to_string(data.size()) + " bytes");
  } else {
    if (iv.size() != 16) return fail("AES-CFB wants a 16-byte IV");
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
      return fail("AES key of " + std::to_string(key.size()) + " bytes");
    }
  }
  const std::string name = des ? "DES-CBC" : "AES-CFB";
  BCRYPT_ALG_HANDLE alg = des ? providers.des : providers.aes;
  if (alg == nullptr) return fail(name + ": the cipher is not available");
  std::string keyBytes(key);
  if (des && providers.desIsTriple) keyBytes = keyBytes + keyBytes + keyBytes;
  KeyHandle k;
  const NTSTATUS st = ::BCryptGenerateSymmetricKey(alg, &k.h, nullptr, 0, reinterpret_cast<PUCHAR>(keyBytes.data()),
                                                   static_cast<ULONG>(keyBytes.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return fail(name + ": " + win::errorText(static_cast<DWORD>(st)));

  const std::size_t block = iv.size();
  std::string out(data.size(), '\0');
  std::string previous(iv);  // the last ciphertext block
  std::string scratch(block, '\0');
  for (std::size_t at = 0; at < data.size(); at += block) {
    const std::string_view piece = data.substr(at, block);
    if (des) {
      if (encrypting) {
        for (std::size_t i = 0; i < block; ++i) scratch[i] = static_cast<char>(piece[i] ^ previous[i]);
        if (auto s = blockCipher(k.h, true, scratch, out.data() + at); !s) return fail(wrap(name, s.error()));
        previous.assign(out, at, block);
      } else {
        if (auto s = blockCipher(k.h, false, piece, scratch.data()); !s) return fail(wrap(name, s.error()));
        for (std::size_t i = 0; i < block; ++i) out[at + i] = static_cast<char>(scratch[i] ^ previous[i]);
        previous.assign(piece);
      }
    } else {
      // CFB: the keystream is the encryption of the previous ciphertext
      // block, in both directions; a short last block uses its prefix.
      if (auto s = blockCipher(k.h, true, previous, scratch.data()); !s) return fail(wrap(name, s.error()));
      for (std::size_t i = 0; i < piece.size(); ++i) out[at + i] = static_cast<char>(piece[i] ^ scratch[i]);
      previous.assign(encrypting ? std::string_view(out).substr(at, piece.size()) : piece);
    }
  }
  return out;
}

}  // namespace

std::string digest(Hash hash, std::string_view data) {
  if (hash == Hash::kSha224) {
    Sha224 sha;
    sha.update(data);
    return sha.finish();
  }
  BcryptHasher h(hash, false, {});
  h.update(data);
  return h.finish();
}

std::string hmac(Hash hash, std::string_view key, std::string_view data) {
  if (hash == Hash::kSha224) return hmacSha224(key, data);
  BcryptHasher h(hash, true, key);
  h.update(data);
  return h.finish();
}

std::unique_ptr<Hasher> makeHasher(Hash hash) {
  if (hash == Hash::kSha224) return std::make_unique<Sha224Hasher>();
  return std::make_unique<BcryptHasher>(hash, false, "");
}

Result<std::string> encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data) {
  return runCipher(cipher, key, iv, data, true);
}

Result<std::string> decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data) {
  return runCipher(cipher, key, iv, data, false);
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
