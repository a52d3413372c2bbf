#include "snmp/usm.h"

#include <gtest/gtest.h>

#include <iostream>

#include "base/text.h"
#include "fake_tools.h"
#include "snmp/message.h"
#include "snmp_bytes.h"
#include "usm_captures.h"

namespace kovo::snmp {
namespace {

using testing::bytesFromHex;

bool desMissing(PrivProtocol priv) {
  // wine's BCrypt has no DES; Windows itself has it.
  return priv == PrivProtocol::kDes && kovo::testing::runningUnderWine();
}

TEST(SnmpUsmTest, KeysMatchRfc3414AppendixA3) {
  const std::string engine = bytesFromHex("00 00 00 00 00 00 00 00 00 00 00 02");
  const std::string md5 = passwordToKey(AuthProtocol::kMd5, "maplesyrup");
  EXPECT_EQ(toHex(md5), "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(toHex(localizeKey(AuthProtocol::kMd5, md5, engine)), "526f5eed9fcce26f8964c2930787d82b");
  const std::string sha = passwordToKey(AuthProtocol::kSha1, "maplesyrup");
  EXPECT_EQ(toHex(sha), "9fb5cc0381497b3793528939ff788d5d79145211");
  EXPECT_EQ(toHex(localizeKey(AuthProtocol::kSha1, sha, engine)), "6695febc9288e36282235fc7151f128497b38f3f");
}

TEST(SnmpUsmTest, ShortPassPhrasesAreRefusedAndNoAuthMeansNoPrivacy) {
  EXPECT_FALSE(localizeKeys(AuthProtocol::kSha1, "short", PrivProtocol::kNone, "", "e").has_value());
  EXPECT_FALSE(localizeKeys(AuthProtocol::kSha1, "long enough", PrivProtocol::kAes128, "7 chars", "e").has_value());
  const auto none = localizeKeys(AuthProtocol::kNone, "", PrivProtocol::kAes128, "whatever1", "e").value();
  EXPECT_EQ(none.priv, PrivProtocol::kNone);
  EXPECT_TRUE(none.authKey.empty());
}

// The net-snmp exchanges: our keys authenticate both directions and open
// what net-snmp encrypted, for every protocol pair (AES-192 with SHA-1 and
// AES-256 with MD5 need the key extension).
TEST(SnmpUsmTest, CapturedNetSnmpExchangesAuthenticateAndDecrypt) {
  for (const auto& c : testing::kCapturedExchanges) {
    SCOPED_TRACE(c.user);
    if (desMissing(c.priv)) {
      std::cout << "[ SKIPPED  ] " << c.user << ": no DES in wine's BCrypt\n";
      continue;
    }
    const std::string request = bytesFromHex(c.request);
    const std::string response = bytesFromHex(c.response);
    const auto sent = decodeV3Message(request);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(sent->usm.userName, c.user);
    const auto keys = localizeKeys(c.auth, c.authPass, c.priv, c.privPass, sent->usm.engineId);
    ASSERT_TRUE(keys.has_value()) << keys.error().message();
    EXPECT_EQ(sent->usm.authParameters.size(), authParameterSize(c.auth));

    for (const std::string* bytes : {&request, &response}) {
      const auto m = decodeV3Message(*bytes).value();
      const EncodedV3 located = encodeV3Message(m);
      ASSERT_EQ(located.bytes, *bytes);
      EXPECT_TRUE(authenticates(*keys, *bytes, located.authOffset));
      std::string tampered = *bytes;
      tampered.back() = static_cast<char>(tampered.back() ^ 1);
      EXPECT_FALSE(authenticates(*keys, tampered, located.authOffset));

      std::string plain;
      if (c.priv == PrivProtocol::kNone) {
        ASSERT_TRUE(m.scoped.has_value());
        plain = encodeScopedPdu(*m.scoped);
      } else {
        auto opened = decryptScopedPdu(*keys, m.usm.engineBoots, m.usm.engineTime, m.usm.privParameters, m.encryptedPdu);
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        plain = *opened;
      }
      const auto scoped = decodeScopedPdu(plain);
      ASSERT_TRUE(scoped.has_value()) << scoped.error().message();
      ASSERT_EQ(scoped->pdu.varBinds.size(), 1u);
      EXPECT_EQ(oidText(scoped->pdu.varBinds[0].name), "1.3.6.1.2.1.1.5.0");
      if (bytes == &response) {
        EXPECT_EQ(scoped->pdu.type, tag::kResponse);
        EXPECT_EQ(scoped->pdu.varBinds[0].value, Value::octets("test-switch"));
      }
    }
  }
}

TEST(SnmpUsmTest, WhatWeEncryptWeDecryptAndAWrongKeyDoesNot) {
  const ScopedPdu scoped{"engine", "", Pdu{tag::kGetRequest, 99, 0, 0, {{parseOid("1.3.6.1.2.1.1.1.0").value(), {}}}}};
  const std::string plain = encodeScopedPdu(scoped);
  for (const PrivProtocol priv : {PrivProtocol::kDes, PrivProtocol::kAes128, PrivProtocol::kAes192, PrivProtocol::kAes256}) {
    if (desMissing(priv)) continue;
    const auto keys = localizeKeys(AuthProtocol::kSha256, "auth pass phrase", priv, "priv pass phrase", "engine").value();
    EXPECT_EQ(keys.privKey.size(), privKeySize(priv));
    const auto sealed = encryptScopedPdu(keys, 3, 1234, 0x0102030405060708u, plain);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    EXPECT_EQ(sealed->privParameters.size(), 8u);
    EXPECT_NE(sealed->encrypted.substr(0, 8), plain.substr(0, 8));
    const auto opened = decryptScopedPdu(keys, 3, 1234, sealed->privParameters, sealed->encrypted);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(decodeScopedPdu(*opened).value(), scoped);

    const auto other = localizeKeys(AuthProtocol::kSha256, "auth pass phrase", priv, "another pass phrase", "engine").value();
    const auto wrong = decryptScopedPdu(other, 3, 1234, sealed->privParameters, sealed->encrypted);
    EXPECT_FALSE(wrong.has_value() && decodeScopedPdu(*wrong).has_value());
  }
}

}  // namespace
}  // namespace kovo::snmp
