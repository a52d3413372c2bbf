#include "snmp/ber.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "snmp_bytes.h"

namespace kovo::snmp {
namespace {

using testing::bytesFromHex;

TEST(SnmpOidTest, TextFormsAndTheirLimits) {
  EXPECT_EQ(parseOid(".1.3.6.1.2.1.1.5.0").value(), (Oid{1, 3, 6, 1, 2, 1, 1, 5, 0}));
  EXPECT_EQ(parseOid("1.0.8802.1.1.2.1.4.1.1.9").value(), (Oid{1, 0, 8802, 1, 1, 2, 1, 4, 1, 1, 9}));
  EXPECT_EQ(parseOid("1.3.6.1.4.4294967295").value().back(), 4294967295u);
  EXPECT_EQ(oidText(Oid{1, 3, 6, 1}), "1.3.6.1");
  for (const char* bad : {"", ".", "1", "1..3", "1.3.", "3.1", "1.40", "1.3.x", "1.3.4294967296", "-1.3"}) {
    EXPECT_FALSE(parseOid(bad).has_value()) << bad;
  }
  EXPECT_TRUE(oidHasPrefix(Oid{1, 3, 6, 1, 2}, Oid{1, 3, 6}));
  EXPECT_TRUE(oidHasPrefix(Oid{1, 3, 6}, Oid{1, 3, 6}));
  EXPECT_FALSE(oidHasPrefix(Oid{1, 3, 7, 1}, Oid{1, 3, 6}));
  EXPECT_FALSE(oidHasPrefix(Oid{1, 3}, Oid{1, 3, 6}));
}

TEST(SnmpBerTest, OidEncodingRoundTripsIncludingLargeSubIdentifiers) {
  struct Case {
    Oid oid;
    std::string content;
  };
  const Case cases[] = {
      {{1, 3, 6, 1, 2, 1, 1, 5, 0}, "2B 06 01 02 01 01 05 00"},
      // 8072 needs two bytes: 0x3F 0x08 with the continuation bit.
      {{1, 3, 6, 1, 4, 1, 8072, 3, 2, 10}, "2B 06 01 04 01 BF 08 03 02 0A"},
      {{1, 3, 6, 1, 4294967295u}, "2B 06 01 8F FF FF FF 7F"},
      // The second arc under 2 may exceed 39 and share the first byte's value.
      {{2, 999, 3}, "88 37 03"},
      {{0, 0}, "00"},
  };
  for (const Case& c : cases) {
    BerWriter w;
    w.oid(c.oid);
    const std::string encoded = w.take();
    const std::string content = bytesFromHex(c.content);
    EXPECT_EQ(encoded, std::string(1, '\x06') + static_cast<char>(content.size()) + content) << oidText(c.oid);
    EXPECT_EQ(decodeOid(content).value(), c.oid) << oidText(c.oid);
  }
}

TEST(SnmpBerTest, MalformedOidsAreRejected) {
  const char* cases[] = {
      "",                    // empty
      "2B 86",               // ends inside a sub-identifier
      "2B 90 80 80 80 00",   // sub-identifier above 2^32
      "2B 80 01",            // padded sub-identifier
      "2B 8F FF FF FF FF 7F",  // six bytes
  };
  for (const char* c : cases) EXPECT_FALSE(decodeOid(bytesFromHex(c)).has_value()) << c;
  std::string longest(1, '\x2B');
  longest.append(kMaxOidLength - 2, '\x01');  // the first byte holds two arcs
  EXPECT_TRUE(decodeOid(longest).has_value());
  EXPECT_FALSE(decodeOid(longest + '\x01').has_value());
}

TEST(SnmpBerTest, IntegersUseMinimalTwosComplementAndReadBack) {
  struct Case {
    std::int64_t value;
    std::string encoded;
  };
  const Case cases[] = {
      {0, "02 01 00"},
      {127, "02 01 7F"},
      {128, "02 02 00 80"},
      {-1, "02 01 FF"},
      {-128, "02 01 80"},
      {-129, "02 02 FF 7F"},
      {0x5288B9A9, "02 04 52 88 B9 A9"},  // a request id as net-snmp sent it
      {INT64_MIN, "02 08 80 00 00 00 00 00 00 00"},
      {INT64_MAX, "02 08 7F FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    BerWriter w;
    w.integer(c.value);
    const std::string bytes = w.take();
    EXPECT_EQ(toHex(bytes), toHex(bytesFromHex(c.encoded))) << c.value;
    EXPECT_EQ(decodeInteger(bytes.substr(2)).value(), c.value) << c.value;
  }
  EXPECT_FALSE(decodeInteger("").has_value());
  EXPECT_FALSE(decodeInteger(std::string(9, '\x01')).has_value());
}

TEST(SnmpBerTest, UnsignedValuesAcceptALeadingZeroAndRejectOverflow) {
  EXPECT_EQ(decodeUnsigned(bytesFromHex("00 CF"), 32).value(), 0xCFu);
  EXPECT_EQ(decodeUnsigned(bytesFromHex("00 FF FF FF FF"), 32).value(), 0xFFFFFFFFu);
  // Some agents send the high bit set without the zero byte.
  EXPECT_EQ(decodeUnsigned(bytesFromHex("FF FF FF FF"), 32).value(), 0xFFFFFFFFu);
  EXPECT_EQ(decodeUnsigned(bytesFromHex("00 FF FF FF FF FF FF FF FF"), 64).value(), UINT64_MAX);
  EXPECT_FALSE(decodeUnsigned(bytesFromHex("01 00 00 00 00"), 32).has_value());
  EXPECT_FALSE(decodeUnsigned(bytesFromHex("01 00 00 00 00 00 00 00 00"), 64).has_value());
  EXPECT_FALSE(decodeUnsigned("", 32).has_value());

  BerWriter w;
  w.unsignedValue(tag::kCounter64, UINT64_MAX).unsignedValue(tag::kGauge32, 0).unsignedValue(tag::kTimeTicks, 207);
  EXPECT_EQ(toHex(w.take()), toHex(bytesFromHex("46 09 00 FF FF FF FF FF FF FF FF  42 01 00  43 02 00 CF")));
}

TEST(SnmpBerTest, LengthsAreCheckedAgainstWhatIsThereBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    const char* bytes;
    bool ok;
  };
  const Case cases[] = {
      {"short form", "04 03 61 62 63", true},
      {"non-minimal long form", "04 81 03 61 62 63", true},
      {"four length bytes", "04 84 00 00 00 03 61 62 63", true},
      {"length of 2^32 - 1", "04 84 FF FF FF FF 61", false},
      {"five length bytes", "04 85 00 00 00 00 03", false},
      {"indefinite", "30 80 05 00 00 00", false},
      {"one byte too long", "04 04 61 62 63", false},
      {"length bytes missing", "04 82 01", false},
      {"tag only", "04", false},
      {"high tag number form", "1F 01 00", false},
  };
  for (const Case& c : cases) {
    const std::string bytes = bytesFromHex(c.bytes);
    BerReader reader(bytes);
    const auto element = reader.next();
    EXPECT_EQ(element.has_value(), c.ok) << c.name;
    if (element) {
      EXPECT_EQ(element->content, "abc") << c.name;
      EXPECT_TRUE(reader.atEnd()) << c.name;
    }
  }
}

TEST(SnmpBerTest, NestedElementsGetTheirLengthsAtCloseAndTrackTheOctetsOffset) {
  BerWriter w;
  const std::string big(300, 'x');  // forces a two-byte length on every enclosing element
  w.begin(tag::kSequence).integer(3).begin(tag::kSequence).octets(big);
  const std::size_t before = w.lastOctetsOffset();
  w.end().end();
  const std::string bytes = w.take();
  EXPECT_EQ(bytes.substr(0, 4), bytesFromHex("30 82 01 37"));
  BerReader outer(bytes);
  const Element seq = outer.expect(tag::kSequence, "outer").value();
  EXPECT_TRUE(outer.atEnd());
  BerReader inner(seq.content);
  EXPECT_EQ(decodeInteger(inner.expect(tag::kInteger, "int").value().content).value(), 3);
  BerReader innermost(inner.expect(tag::kSequence, "inner").value().content);
  EXPECT_EQ(innermost.expect(tag::kOctetString, "octets").value().content, big);
  // Both enclosing headers (4 bytes each) were put in front of the content.
  EXPECT_EQ(w.lastOctetsOffset(), before + 8);
  EXPECT_EQ(bytes.substr(w.lastOctetsOffset(), 300), big);
}

}  // namespace
}  // namespace kovo::snmp
