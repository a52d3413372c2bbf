#include "snmp/message.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "snmp_bytes.h"

namespace kovo::snmp {
namespace {

using testing::bytesFromHex;

// Captured from net-snmp 5.9 (snmpget/snmpbulkget -d against snmpd on
// loopback).
const std::string kGetRequest = bytesFromHex(R"(
  30 54 02 01  01 04 06 70  75 62 6C 69  63 A0 47 02
  04 52 88 B9  A9 02 01 00  02 01 00 30  39 30 0C 06
  08 2B 06 01  02 01 01 05  00 05 00 30  0C 06 08 2B
  06 01 02 01  01 03 00 05  00 30 0C 06  08 2B 06 01
  02 01 01 02  00 05 00 30  0D 06 09 2B  06 01 02 01
  01 09 09 09  05 00)");
const std::string kGetResponse = bytesFromHex(R"(
  30 6B 02 01  01 04 06 70  75 62 6C 69  63 A2 5E 02
  04 52 88 B9  A9 02 01 00  02 01 00 30  50 30 17 06
  08 2B 06 01  02 01 01 05  00 04 0B 74  65 73 74 2D
  73 77 69 74  63 68 30 0E  06 08 2B 06  01 02 01 01
  03 00 43 02  00 CF 30 16  06 08 2B 06  01 02 01 01
  02 00 06 0A  2B 06 01 04  01 BF 08 03  02 0A 30 0D
  06 09 2B 06  01 02 01 01  09 09 09 80  00)");
const std::string kBulkRequest = bytesFromHex(R"(
  30 2A 02 01  01 04 06 70  75 62 6C 69  63 A5 1D 02
  04 7F BA 89  FB 02 01 00  02 01 03 30  0F 30 0D 06
  09 2B 06 01  02 01 02 02  01 0A 05 00)");
const std::string kBulkResponse = bytesFromHex(R"(
  30 51 02 01  01 04 06 70  75 62 6C 69  63 A2 44 02
  04 7F BA 89  FB 02 01 00  02 01 00 30  36 30 12 06
  0A 2B 06 01  02 01 02 02  01 0A 01 41  04 5B 40 7B
  6F 30 0F 06  0A 2B 06 01  02 01 02 02  01 0A 02 41
  01 00 30 0F  06 0A 2B 06  01 02 01 02  02 01 0A 03
  41 01 00)");
// v3: the discovery request, its report, and an authPriv (SHA/AES) GET.
const std::string kDiscovery = bytesFromHex(R"(
  30 3E 02 01  03 30 11 02  04 3E CB F5  B1 02 03 00
  FF E3 04 01  04 02 01 03  04 10 30 0E  04 00 02 01
  00 02 01 00  04 00 04 00  04 00 30 14  04 00 04 00
  A0 0E 02 04  50 47 8C D6  02 01 00 02  01 00 30 00)");
const std::string kDiscoveryReport = bytesFromHex(R"(
  30 71 02 01  03 30 11 02  04 3E CB F5  B1 02 03 00
  FF E3 04 01  00 02 01 03  04 21 30 1F  04 11 80 00
  1F 88 80 2C  75 05 5A B3  19 22 6B 00  00 00 00 02
  01 01 02 01  06 04 00 04  00 04 00 30  36 04 11 80
  00 1F 88 80  2C 75 05 5A  B3 19 22 6B  00 00 00 00
  04 00 A8 1F  02 04 50 47  8C D6 02 01  00 02 01 00
  30 11 30 0F  06 0A 2B 06  01 06 03 0F  01 01 04 00
  41 01 01)");
const std::string kAuthPrivGet = bytesFromHex(R"(
  30 81 90 02  01 03 30 11  02 04 3E CB  F5 B0 02 03
  00 FF E3 04  01 07 02 01  03 04 41 30  3F 04 11 80
  00 1F 88 80  2C 75 05 5A  B3 19 22 6B  00 00 00 00
  02 01 01 02  01 06 04 0C  61 75 74 68  50 72 69 76
  55 73 65 72  04 0C C0 E9  67 54 C6 A4  BC 66 B3 89
  5D CB 04 08  93 91 41 CD  4C 85 11 33  04 35 3B 6D
  7C 57 2E A6  13 D0 ED 6D  D6 2F EB 4D  51 5B 5C 66
  62 A8 25 85  47 0E 7F 3F  6D D3 A5 F2  BD BE 3B B3
  EA 4D 89 50  65 2F 09 8D  F8 16 84 FE  3A A0 92 0F
  88 3B E9)");

VarBind nullBind(const char* oid) { return {parseOid(oid).value(), Value{}}; }

TEST(SnmpMessageTest, CommunityRequestsEncodeAsNetSnmpSendsThem) {
  CommunityMessage get{kVersion2c, "public", Pdu{tag::kGetRequest, 0x5288B9A9, 0, 0, {}}};
  for (const char* oid : {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.9.9.9"}) {
    get.pdu.varBinds.push_back(nullBind(oid));
  }
  EXPECT_EQ(toHex(encodeCommunityMessage(get)), toHex(kGetRequest));

  // GetBulk: non-repeaters 0 and max-repetitions 3 in the error fields.
  const CommunityMessage bulk{kVersion2c, "public",
                              Pdu{tag::kGetBulkRequest, 0x7FBA89FB, 0, 3, {nullBind("1.3.6.1.2.1.2.2.1.10")}}};
  EXPECT_EQ(toHex(encodeCommunityMessage(bulk)), toHex(kBulkRequest));
  EXPECT_EQ(decodeCommunityMessage(kBulkRequest).value(), bulk);
}

TEST(SnmpMessageTest, ResponsesDecodeEveryValueKind) {
  const auto m = decodeCommunityMessage(kGetResponse);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->community, "public");
  EXPECT_EQ(m->pdu.type, tag::kResponse);
  EXPECT_EQ(m->pdu.requestId, 0x5288B9A9);
  ASSERT_EQ(m->pdu.varBinds.size(), 4u);
  EXPECT_EQ(m->pdu.varBinds[0].value, Value::octets("test-switch"));
  EXPECT_EQ(m->pdu.varBinds[1].value.type, tag::kTimeTicks);
  EXPECT_EQ(m->pdu.varBinds[1].value.number, 207u);
  EXPECT_EQ(m->pdu.varBinds[2].value.type, tag::kOid);
  EXPECT_EQ(oidText(m->pdu.varBinds[2].value.oid), "1.3.6.1.4.1.8072.3.2.10");
  EXPECT_EQ(m->pdu.varBinds[3].value.type, tag::kNoSuchObject);
  EXPECT_TRUE(m->pdu.varBinds[3].value.absent());
  // What decodes encodes back to the same bytes.
  EXPECT_EQ(toHex(encodeCommunityMessage(*m)), toHex(kGetResponse));

  const auto bulk = decodeCommunityMessage(kBulkResponse).value();
  ASSERT_EQ(bulk.pdu.varBinds.size(), 3u);
  EXPECT_EQ(oidText(bulk.pdu.varBinds[0].name), "1.3.6.1.2.1.2.2.1.10.1");
  EXPECT_EQ(bulk.pdu.varBinds[0].value.type, tag::kCounter32);
  EXPECT_EQ(bulk.pdu.varBinds[0].value.number, 1530952559u);
}

TEST(SnmpMessageTest, V3MessagesRoundTripAndLocateTheirAuthenticationParameters) {
  const auto discovery = decodeV3Message(kDiscovery);
  ASSERT_TRUE(discovery.has_value()) << discovery.error().message();
  EXPECT_EQ(discovery->flags, kFlagReportable);
  EXPECT_EQ(discovery->maxSize, 65507);
  ASSERT_TRUE(discovery->scoped.has_value());
  EXPECT_TRUE(discovery->scoped->pdu.varBinds.empty());
  EXPECT_EQ(toHex(encodeV3Message(*discovery).bytes), toHex(kDiscovery));

  const auto report = decodeV3Message(kDiscoveryReport).value();
  EXPECT_EQ(toHex(report.usm.engineId), "80001f88802c75055ab319226b00000000");
  EXPECT_EQ(report.usm.engineBoots, 1);
  EXPECT_EQ(report.usm.engineTime, 6);
  ASSERT_TRUE(report.scoped.has_value());
  EXPECT_EQ(report.scoped->pdu.type, tag::kReport);
  EXPECT_EQ(oidText(report.scoped->pdu.varBinds.at(0).name), "1.3.6.1.6.3.15.1.1.4.0");  // usmStatsUnknownEngineIDs

  const auto secured = decodeV3Message(kAuthPrivGet).value();
  EXPECT_EQ(secured.flags, kFlagAuth | kFlagPriv | kFlagReportable);
  EXPECT_EQ(secured.usm.userName, "authPrivUser");
  EXPECT_EQ(secured.usm.authParameters.size(), 12u);
  EXPECT_EQ(secured.usm.privParameters.size(), 8u);
  EXPECT_FALSE(secured.scoped.has_value());
  EXPECT_EQ(secured.encryptedPdu.size(), 0x35u);
  std::size_t received = 0;
  ASSERT_TRUE(decodeV3Message(kAuthPrivGet, &received).has_value());
  EXPECT_EQ(received, 0x46u);
  const EncodedV3 again = encodeV3Message(secured);
  EXPECT_EQ(toHex(again.bytes), toHex(kAuthPrivGet));
  EXPECT_EQ(again.authOffset, 0x46u);  // "04 0C" at 0x44, then the digest
  EXPECT_EQ(again.bytes.substr(again.authOffset, 12), secured.usm.authParameters);
}

TEST(SnmpMessageTest, ScopedPduMayCarryCipherPaddingButNothingElseMay) {
  const ScopedPdu scoped{"engine", "ctx", Pdu{tag::kGetRequest, 7, 0, 0, {nullBind("1.3.6.1.2.1.1.5.0")}}};
  const std::string plain = encodeScopedPdu(scoped);
  EXPECT_EQ(decodeScopedPdu(plain + std::string(5, '\0')).value(), scoped);
  EXPECT_FALSE(decodeCommunityMessage(kGetResponse + '\0').has_value());
  EXPECT_FALSE(decodeV3Message(kDiscovery + '\0').has_value());
}

TEST(SnmpMessageTest, MalformedAnswersAreErrorsNeverPartialResults) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string truncated = kGetResponse.substr(0, kGetResponse.size() - 3);
  std::string badLength = kGetResponse;
  badLength[1] = '\x7F';  // the message claims more than the datagram holds
  std::string hugeLength = bytesFromHex("30 84 FF FF FF FF 02 01 01");
  std::string wrongPdu = kGetResponse;
  wrongPdu[13] = '\x30';  // the PDU is a plain sequence
  std::string badIp = bytesFromHex("30 1F 02 01 01 04 01 70 A2 17 02 01 01 02 01 00 02 01 00 30 0C 30 0A 06 03 2B 06 01 40 03 7F 00 00");
  std::string requestIdRange = bytesFromHex("30 15 02 01 01 04 01 70 A2 0D 02 05 01 00 00 00 00 02 01 00 02 01 00 30 00");
  const Case cases[] = {
      {"truncated", truncated},
      {"length past the datagram", badLength},
      {"length of 2^32 - 1", hugeLength},
      {"not a PDU", wrongPdu},
      {"IpAddress of three bytes", badIp},
      {"request id beyond 32 bits", requestIdRange},
      {"v3 message to the community decoder", kDiscovery.substr(0, 10)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const auto m = decodeCommunityMessage(c.bytes);
    EXPECT_FALSE(m.has_value()) << c.name;
  }
  EXPECT_FALSE(decodeV3Message(kGetResponse).has_value());
  EXPECT_EQ(messageVersion(kGetResponse).value(), kVersion2c);
  EXPECT_EQ(messageVersion(kDiscovery).value(), kVersion3);
}

TEST(SnmpMessageTest, AnAnswerWithMoreBindingsThanTheCapIsRefused) {
  const auto build = [](std::size_t count) {
    CommunityMessage m{kVersion2c, "public", Pdu{tag::kResponse, 1, 0, 0, {}}};
    m.pdu.varBinds.assign(count, VarBind{parseOid("1.3").value(), Value{}});
    return encodeCommunityMessage(m);
  };
  EXPECT_TRUE(decodeCommunityMessage(build(kMaxVarBinds)).has_value());
  const auto over = decodeCommunityMessage(build(kMaxVarBinds + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "more than 2048 variable bindings");
}

}  // namespace
}  // namespace kovo::snmp
