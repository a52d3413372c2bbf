// The pieces every vendor poller reads and sends with: the number lookup,
// the guarded integer conversion, texts of JSON values, the dispatch table,
// device URLs and the redaction of credentials from error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "netdevices/device_client.h"
#include "netdevices/poll.h"

namespace kovo::netdevices {
namespace {

using nlohmann::json;

TEST(NumAtTest, ReadsNumbersAndNumericTextsAlongThePath) {
  const json doc = json::parse(R"({
    "cpu": {"current": "17", "list": [{"current": 3}]},
    "mem": {"current": 42.75}, "neg": -3.9, "big": 18446744073709551615, "i": 9007199254740993,
    "pct": "45%", "padded": "  12.5 apples", "nested": {"null": null, "deep": {"v": 0}},
    "nan": "nan", "inf": "Infinity", "huge": "1e999", "hex": "0x10", "word": "abc", "empty": "",
    "bool": true, "dot": ".5", "sign": "+7", "exp": "2.5e3", "halfexp": "4e", "dash": "-",
    "list": [1, 2], "obj": {}
  })");
  struct Case {
    std::vector<std::string_view> path;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{"cpu", "current"}, 17.0},
      {{"mem", "current"}, 42.75},
      {{"neg"}, -3.9},
      {{"big"}, 18446744073709551615.0},
      {{"i"}, 9007199254740992.0},  // through double, as decoded numbers are
      {{"pct"}, 45.0},
      {{"padded"}, 12.5},
      {{"nested", "deep", "v"}, 0.0},
      {{"dot"}, 0.5},
      {{"sign"}, 7.0},
      {{"exp"}, 2500.0},
      {{"halfexp"}, 4.0},
      {{"hex"}, 0.0},  // the decimal "0" before the x
      // Not found:
      {{"cpu", "list", "current"}, std::nullopt},  // a list is no object
      {{"cpu", "missing"}, std::nullopt},
      {{"nested", "null"}, std::nullopt},  // present, but null is no number
      {{"nested", "null", "x"}, std::nullopt},
      {{"nan"}, std::nullopt},
      {{"inf"}, std::nullopt},
      {{"huge"}, std::nullopt},
      {{"word"}, std::nullopt},
      {{"empty"}, std::nullopt},
      {{"dash"}, std::nullopt},
      {{"bool"}, std::nullopt},
      {{"list"}, std::nullopt},
      {{"obj"}, std::nullopt},
      {{"neg", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string name;
    for (auto k : c.path) name += std::string(k) + "/";
    SCOPED_TRACE(name);
    EXPECT_EQ(numAt(doc, std::span<const std::string_view>(c.path)), c.want);
  }
  EXPECT_EQ(numAt(json::array({1}), {"x"}), std::nullopt);
  EXPECT_EQ(numAt(json(5), {}), 5.0);  // an empty path reads the value itself
}

TEST(NumAtTest, IntegerConversionTruncatesTowardZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    double in;
    std::optional<std::int64_t> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {7.9, 7},
      {-7.9, -7},
      {0.0, 0},
      {-0.0, 0},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775808.0, std::nullopt},  // 2^63
      {-9223372036854777856.0, std::nullopt},
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(truncateToInt64(c.in), c.want);
  }
  const json doc = json::parse(R"({"a":{"b":"1e300"},"c":"99.99","d":"-nan"})");
  EXPECT_EQ(intAt(doc, {"a", "b"}), std::nullopt);
  EXPECT_EQ(intAt(doc, {"c"}), 99);
  EXPECT_EQ(intAt(doc, {"d"}), std::nullopt);
}

TEST(TextOfTest, ValuesReadAsTheirDefaultText) {
  EXPECT_EQ(textOf(json("Online")), "Online");
  EXPECT_EQ(textOf(json()), "");
  EXPECT_EQ(textOf(json(true)), "true");
  EXPECT_EQ(textOf(json(57)), "57");
  EXPECT_EQ(textOf(json(57.0)), "57");
  EXPECT_EQ(textOf(json(7.5)), "7.5");
  EXPECT_EQ(textOf(json::parse(R"({"b":1,"a":[2]})")), R"({"a":[2],"b":1})");
  EXPECT_EQ(memberText(json::parse(R"({"s":null})"), "s"), "");
  EXPECT_EQ(memberText(json::parse(R"({"s":3})"), "t"), "");
  EXPECT_EQ(memberText(json("x"), "s"), "");
}

TEST(DispatchTest, VendorsAreLowerCasedAndComparedExactly) {
  struct Case {
    const char* vendor;
    const char* poller;  // nullptr: none
  };
  const Case cases[] = {
      {"fortinet", "pollFortinet"},
      {"FortiNet", "pollFortinet"},
      {" fortinet", nullptr},
      {"fortinet ", nullptr},
      {"paloalto", "pollPaloAlto"},
      {"PaloAlto", "pollPaloAlto"},
      {"palo_alto", nullptr},
      {"cisco_meraki", "pollMeraki"},
      {"Cisco_Meraki", "pollMeraki"},
      {"meraki", nullptr},
      {"netgear", "pollSNMP"},
      {"PFSense", "pollSNMP"},
      {"hp_aruba", "pollSNMP"},
      {"dell_switch", "pollSNMP"},
      {"snmp_generic", "pollSNMP"},
      {"CISCO_CATALYST", "pollSNMP"},
      {"", nullptr},
      {"cisco", nullptr},
      {"snmp_generic ", nullptr},
      {" netgear", nullptr},
      {"juniper", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.vendor + "\"");
    const PollerEntry* entry = findPoller(c.vendor);
    if (c.poller == nullptr) {
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->name, c.poller);
    }
  }
}

TEST(DispatchTest, UnknownVendorsAnswerWithoutARequestAndKeepTheirText) {
  for (const char* vendor : {"", "Juniper", " cisco_meraki2", "\tX"}) {
    portal::NetworkDevice device;
    device.ID = 31;
    device.Vendor = vendor;
    device.Host = "127.0.0.1";
    const auto sample = pollNetworkDevice(device);
    EXPECT_EQ(sample.DeviceID, 31);
    EXPECT_FALSE(sample.OK);
    EXPECT_EQ(sample.Error, std::string("vendor not implemented: ") + vendor);
    EXPECT_TRUE(sample.Payload.empty());
  }
}

TEST(DeviceUrlTest, HostsThatWouldChangeTheUrlAreRefused) {
  struct Case {
    const char* host;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"fw01.lab.local", "fw01.lab.local"},
      {"10.0.0.1", "10.0.0.1"},
      {"::1", "[::1]"},
      {"[fe80::1]", "[fe80::1]"},
      {"", nullptr},
      {"user:pw@evil.example", nullptr},
      {"evil.example/x?", nullptr},
      {"fw#frag", nullptr},
      {"fw 01", nullptr},
      {"[fw01]", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto got = urlHost(c.host);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message().rfind("invalid device host ", 0), 0u);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
  portal::NetworkDevice device;
  device.Host = "fw";
  EXPECT_EQ(*deviceOrigin(device), "https://fw:443");
  device.Port = 8443;
  EXPECT_EQ(*deviceOrigin(device), "https://fw:8443");
  device.Port = 65535;
  EXPECT_EQ(*deviceOrigin(device), "https://fw:65535");
  // A port no URL can hold is the device's error, not a request elsewhere.
  for (std::int64_t port : {std::int64_t{65536}, std::int64_t{-1}, std::int64_t{70000}}) {
    device.Port = port;
    const auto bad = deviceOrigin(device);
    ASSERT_FALSE(bad.has_value()) << port;
    EXPECT_EQ(bad.error().message(), "invalid device port " + std::to_string(port));
  }
}

TEST(DeviceUrlTest, QueryEncodingAndBasicAuthentication) {
  EXPECT_EQ(queryEscape("<show><system><info></info></system></show>"),
            "%3Cshow%3E%3Csystem%3E%3Cinfo%3E%3C%2Finfo%3E%3C%2Fsystem%3E%3C%2Fshow%3E");
  EXPECT_EQ(queryEscape("a+b&c=d e~f.g_h-i"), "a%2Bb%26c%3Dd+e~f.g_h-i");
  EXPECT_EQ(queryEscape("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(basicAuthHeader("admin", "p:w"), "Basic YWRtaW46cDp3");
}

TEST(RedactionTest, SecretsLeaveErrorTextsInEveryForm) {
  portal::NetworkDevice device;
  device.Username = "admin";
  device.Password = "pa ss\"word";
  device.APIToken = "k+y&z";
  device.SnmpAuthPass = "authpass";
  const auto secrets = deviceSecrets(device);
  EXPECT_EQ(secrets.size(), 3u);  // the user name is no secret
  const std::string text =
      "Get \"https://fw:443/api/?cmd=x&key=k%2By%26z\": refused; body pa ss\\\"word and k+y&z, "
      "pa+ss%22word, authpass";
  const std::string got = redactSecrets(text, secrets);
  EXPECT_EQ(got,
            "Get \"https://fw:443/api/?cmd=x&key=[redacted]\": refused; body [redacted] and "
            "[redacted], [redacted], [redacted]");
  EXPECT_EQ(redactSecrets("nothing here", {}), "nothing here");
}

}  // namespace
}  // namespace kovo::netdevices
