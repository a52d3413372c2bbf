#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "fake_tools.h"

namespace kovo::platform::crypto {
namespace {

struct DigestCase {
  Hash hash;
  std::string data;
  std::string hex;
};

// FIPS 180-2 appendix examples and its change notice for SHA-224 (and RFC
// 1321 for MD5).
TEST(CryptoTest, DigestsMatchPublishedVectors) {
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::vector<DigestCase> cases = {
      {Hash::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Hash::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Hash::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Hash::kSha1, twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Hash::kSha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {Hash::kSha224, twoBlocks, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {Hash::kSha224, std::string(1'000'000, 'a'), "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {Hash::kSha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {Hash::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Hash::kSha256, twoBlocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Hash::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Hash::kSha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {Hash::kSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const DigestCase& c : cases) {
    const std::string d = digest(c.hash, c.data);
    EXPECT_EQ(toHex(d), c.hex) << "hash " << static_cast<int>(c.hash) << " of "
                               << kovo::quoted(c.data);
    EXPECT_EQ(d.size(), digestSize(c.hash));
  }
  EXPECT_EQ(toHex(sha256("abc")), cases[8].hex);
}

struct HmacCase {
  Hash hash;
  std::string key;
  std::string data;
  std::string hex;
};

TEST(CryptoTest, HmacMatchesRfc4231AndRfc2202) {
  const std::string hiThere = "Hi There";
  const std::string jefeData = "what do ya want for nothing?";
  const std::string bigKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string k0b20(20, '\x0b'), k0b16(16, '\x0b');
  const std::string kaa131(131, '\xaa'), kaa80(80, '\xaa');
  const std::vector<HmacCase> cases = {
      // RFC 4231 test cases 1, 2 and 6 (the 131-byte key is hashed first).
      {Hash::kSha256, k0b20, hiThere,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Hash::kSha256, "Jefe", jefeData,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Hash::kSha256, kaa131, bigKeyData,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Hash::kSha224, k0b20, hiThere, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {Hash::kSha224, "Jefe", jefeData, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {Hash::kSha224, kaa131, bigKeyData, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
      {Hash::kSha384, k0b20, hiThere,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2"
       "fa9cb6"},
      {Hash::kSha384, "Jefe", jefeData,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfa"
       "b21649"},
      {Hash::kSha384, kaa131, bigKeyData,
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163"
       "f44952"},
      {Hash::kSha512, k0b20, hiThere,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eae"
       "a3f4e4be9d914eeb61f1702e696c203a126854"},
      {Hash::kSha512, "Jefe", jefeData,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8"
       "f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {Hash::kSha512, kaa131, bigKeyData,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d"
       "6a1e5295e64f73f63f0aec8b915a985d786598"},
      // RFC 2202 test cases 1, 2 and 6.
      {Hash::kMd5, k0b16, hiThere, "9294727a3638bb1c13f48ef8158bfc9d"},
      {Hash::kMd5, "Jefe", jefeData, "750c783e6ab0b503eaa86e310a5db738"},
      {Hash::kMd5, kaa80, bigKeyData, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Hash::kSha1, k0b20, hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Hash::kSha1, "Jefe", jefeData, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Hash::kSha1, kaa80, bigKeyData, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const HmacCase& c : cases) {
    EXPECT_EQ(toHex(hmac(c.hash, c.key, c.data)), c.hex)
        << "hash " << static_cast<int>(c.hash) << ", key of " << c.key.size() << " bytes, data "
        << kovo::quoted(c.data);
  }
  EXPECT_EQ(toHex(hmacSha256("Jefe", jefeData)), cases[1].hex);
  // An empty key is still keyed: it differs from the plain digest.
  EXPECT_EQ(hmac(Hash::kSha256, "", "abc").size(), 32u);
  EXPECT_NE(hmac(Hash::kSha256, "", "abc"), digest(Hash::kSha256, "abc"));
}

TEST(CryptoTest, IncrementalEqualsOneShotInUnevenPieces) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  const std::vector<std::size_t> pieces = {0, 1, 63, 64, 65, 127, 1000, 3};
  for (Hash hash : {Hash::kMd5, Hash::kSha1, Hash::kSha224, Hash::kSha256, Hash::kSha384, Hash::kSha512}) {
    auto hasher = makeHasher(hash);
    std::size_t at = 0, next = 0;
    while (at < data.size()) {
      const std::size_t n = std::min(pieces[next++ % pieces.size()], data.size() - at);
      hasher->update(std::string_view(data).substr(at, n));
      at += n;
    }
    EXPECT_EQ(toHex(hasher->finish()), toHex(digest(hash, data))) << static_cast<int>(hash);
  }
  auto empty = makeHasher(Hash::kSha256);
  EXPECT_EQ(toHex(empty->finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoTest, BackgroundHasherEqualsOneShotAcrossBlocksAndBackPressure) {
  // Past the pending limit, so update has to wait for the worker; pieces
  // that straddle the 1 MiB blocks.
  std::string data(kMaxPendingHashBytes * 2 + 12345, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + (i >> 20)) & 0xff);
  const std::vector<std::size_t> pieces = {0, 1, (1 << 20) - 1, 16384, 3 << 20, 7};
  auto hasher = makeBackgroundHasher(Hash::kSha256);
  std::size_t at = 0, next = 0;
  while (at < data.size()) {
    const std::size_t n = std::min(pieces[next++ % pieces.size()], data.size() - at);
    hasher->update(std::string_view(data).substr(at, n));
    at += n;
  }
  EXPECT_EQ(toHex(hasher->finish()), toHex(digest(Hash::kSha256, data)));
  EXPECT_EQ(toHex(makeBackgroundHasher(Hash::kSha256)->finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  {
    auto abandoned = makeBackgroundHasher(Hash::kSha1);
    abandoned->update("a failed download drops its hasher without finishing");
  }
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

struct CipherCase {
  const char* name;
  Cipher cipher;
  const char* key;
  const char* iv;
  const char* plain;
  const char* encrypted;
};

// FIPS 81 (DES-CBC) and NIST SP 800-38A F.3.13, F.3.15, F.3.17 (CFB128).
TEST(CryptoTest, CiphersMatchPublishedVectorsBothWays) {
  const CipherCase cases[] = {
      {"DES-CBC", Cipher::kDesCbc, "0123456789abcdef", "1234567890abcdef",
       "4e6f77206973207468652074696d6520666f7220616c6c20",
       "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
      {"AES-128-CFB", Cipher::kAesCfb, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"},
      {"AES-192-CFB", Cipher::kAesCfb, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "cdc80d6fddf18cab34c25909c99a4174"},
      {"AES-256-CFB", Cipher::kAesCfb, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "dc7e84bfda79164b7ecd8486985d3860"},
      // CFB is a stream mode: a partial last block is the prefix of the full one.
      {"AES-128-CFB, 21 bytes", Cipher::kAesCfb, "2b7e151628aed2a6abf7158809cf4f3c",
       "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e",
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0"},
  };
  for (const CipherCase& c : cases) {
    if (c.cipher == Cipher::kDesCbc && testing::runningUnderWine()) {
      // wine's BCrypt has neither DES nor triple DES; Windows has both.
      std::cout << "[ SKIPPED  ] DES-CBC: not in wine's BCrypt\n";
      continue;
    }
    const auto sealed = encrypt(c.cipher, unhex(c.key), unhex(c.iv), unhex(c.plain));
    ASSERT_TRUE(sealed.has_value()) << c.name << ": " << sealed.error().message();
    EXPECT_EQ(toHex(*sealed), c.encrypted) << c.name;
    const auto opened = decrypt(c.cipher, unhex(c.key), unhex(c.iv), unhex(c.encrypted));
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().message();
    EXPECT_EQ(toHex(*opened), c.plain) << c.name;
  }
}

TEST(CryptoTest, CipherArgumentsOfTheWrongSizeAreErrors) {
  const std::string k8(8, 'k'), k16(16, 'k'), iv8(8, 'i'), iv16(16, 'i');
  EXPECT_FALSE(encrypt(Cipher::kDesCbc, k8, iv8, "seven b").has_value());  // not a multiple of 8
  EXPECT_FALSE(encrypt(Cipher::kDesCbc, k16, iv8, "8 bytes!").has_value());
  EXPECT_FALSE(decrypt(Cipher::kAesCfb, std::string(20, 'k'), iv16, "x").has_value());
  EXPECT_FALSE(decrypt(Cipher::kAesCfb, k16, iv8, "x").has_value());
  EXPECT_EQ(encrypt(Cipher::kAesCfb, k16, iv16, "").value(), "");
}

TEST(CryptoTest, RandomBytesHaveTheLengthAskedAndDiffer) {
  for (std::size_t n : {0u, 1u, 16u, 1000u}) {
    const auto r = randomBytes(n);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->size(), n);
  }
  const auto a = randomBytes(32);
  const auto b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, std::string(32, '\0'));
}

}  // namespace
}  // namespace kovo::platform::crypto
