// The FortiGate poll against a loopback FortiOS stand-in: the sample as the
// portal receives it, the requests, the essential and optional request
// failures, certificate verification and the credentials kept out.
#include "netdevices/fortinet.h"
#include "poll_fixture.h"

namespace kovo::netdevices {
namespace {

using devportal::FakeFortiGate;
using devportal::NetDeviceAnswer;
using nlohmann::json;
using Lines = std::vector<std::string>;

const json kResource = json::parse(R"({"results":{"cpu":{"current":7.9},"memory":{"current":"41%"},
  "session":{"current":873}},"status":"success"})");
const json kStatus =
    json::parse(R"({"results":{"hostname":"fgt","uptime":864000.5},"version":"v7.4.3"})");
const json kInterfaces = json::parse(R"({"results":[{"name":"wan1","status":"up","link":"up"},
  {"name":"lan","status":"down","link":"UP"},{"name":"dmz","status":"down"},"junk",
  {"name":"x","status":true,"link":1}]})");
const json kIpsec = json::parse(
    R"({"results":[{"name":"b1","proxyid":[{"status":"down"},{"status":"up"},{"status":"up"}]},
  {"name":"b2","proxyid":[{"status":"down"}]},{"name":"b3","proxyid":{"status":"up"}},7]})");

class FortinetPollTest : public NetDevicePollTest {
 protected:
  void SetUp() override {
    NetDevicePollTest::SetUp();
    ASSERT_TRUE(fgt_.start().has_value());
    fgt_.setMonitor("/system/resource/usage", kResource);
    fgt_.setMonitor("/system/status", kStatus);
    fgt_.setMonitor("/system/interface", kInterfaces);
    fgt_.setMonitor("/vpn/ipsec", kIpsec);
  }
  json entry(std::int64_t id = 5, int verify = 0) const {
    return device(id, "fortinet", fgt_.port(), kFortiToken, verify);
  }

  FakeFortiGate fgt_{tls_.path(), kFortiToken};
};

TEST_F(FortinetPollTest, FourAnswersMakeOneSample) {
  const json got = pollOne(entry());
  EXPECT_EQ(outcome_.output, "polled 1 device(s) \u2014 1 ok, 0 errored");
  EXPECT_EQ(outcome_.exitCode, 0);
  expectSample(got, json{{"device_id", 5},
                         {"ok", true},
                         {"cpu_pct", 7},
                         {"mem_pct", 41},
                         {"uptime_sec", 864000},
                         {"active_sessions", 873},
                         // b1 up once though two of its entries are; b3's proxyid is no list
                         {"vpn_tunnels_up", 1},
                         {"vpn_tunnels_total", 3},
                         // wan1 counts twice, lan once; "junk" is no interface
                         {"interfaces_up", 3},
                         {"interfaces_total", 4},
                         {"payload",
                          {{"resource", kResource},
                           {"status", kStatus},
                           {"interfaces", kInterfaces},
                           {"ipsec", kIpsec}}}});
  EXPECT_EQ(fgt_.requestLines(),
            (Lines{"GET /api/v2/monitor/system/resource/usage", "GET /api/v2/monitor/system/status",
                   "GET /api/v2/monitor/system/interface", "GET /api/v2/monitor/vpn/ipsec"}));
  for (const auto& r : fgt_.requests()) {
    EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kFortiToken);
    EXPECT_EQ(r.headers.at("accept"), "application/json");
    EXPECT_FALSE(r.headers.contains("cookie"));
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(everythingShown().find(kFortiToken), std::string::npos);
}

TEST_F(FortinetPollTest, ValuesOfOtherShapesLeaveTheirFieldsOut) {
  fgt_.setMonitor("/system/resource/usage", json::parse(R"({"results":{"cpu":[{"current":3}],
    "memory":{"current":"nan"},"session":{"current":1e300}}})"));
  fgt_.setMonitor("/system/status", json::parse(R"({"results":[{"uptime":5}]})"));
  fgt_.setMonitor("/system/interface", json::parse(R"({"results":[]})"));
  fgt_.setMonitor("/vpn/ipsec", json::parse(R"({"results":{"name":"b1"}})"));
  const json got = pollOne(entry());
  EXPECT_EQ(got["ok"], true);
  for (const char* key : {"cpu_pct", "mem_pct", "active_sessions", "uptime_sec", "interfaces_up",
                          "interfaces_total", "vpn_tunnels_up", "vpn_tunnels_total"})
    EXPECT_FALSE(got.contains(key)) << key;
  EXPECT_EQ(got["payload"].size(), 4u);
}

TEST_F(FortinetPollTest, ZeroIsWrittenAsZero) {
  fgt_.setMonitor("/system/resource/usage", json::parse(R"({"results":{"cpu":{"current":0}}})"));
  const json got = pollOne(entry());
  EXPECT_EQ(got["cpu_pct"], 0);
  EXPECT_FALSE(got.contains("mem_pct"));
}

TEST_F(FortinetPollTest, AFailedEssentialRequestEndsThePoll) {
  struct Case {
    const char* name;
    NetDeviceAnswer answer;
    std::string error;  // the whole text, or its start when prefix
    bool prefix = false;
  };
  const std::string huge(1'500'000, ' ');
  const Case cases[] = {
      {"401", {401, R"({"status":"error"})"}, "/system/resource/usage auth rejected (HTTP 401)"},
      {"403", {403, ""}, "/system/resource/usage auth rejected (HTTP 403)"},
      {"404", {404, "{}"}, "/system/resource/usage HTTP 404"},
      {"500", {500, "<html>oops</html>"}, "/system/resource/usage HTTP 500"},
      {"503", {503, ""}, "/system/resource/usage HTTP 503"},
      {"redirect",
       {302, "", 0, "https://127.0.0.1:1/elsewhere"},
       "/system/resource/usage HTTP 302"},
      {"not json",
       {200, "<html>login</html>", 0, "", "text/html"},
       "/system/resource/usage parse: ",
       true},
      {"a list", {200, "[1,2]"}, "/system/resource/usage parse: want a JSON object, got array"},
      {"a text", {200, "\"fine\""}, "/system/resource/usage parse: want a JSON object, got string"},
      {"empty", {200, ""}, "/system/resource/usage parse: ", true},
      {"too large", {200, "{\"results\":{\"x\":\"" + huge + "\"}}"}, "Get \"", true},
  };
  settings_.maxAnswerBytes = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fgt_.clearRequests();
    fgt_.setAnswer("GET", "/api/v2/monitor/system/resource/usage", c.answer);
    const json got = pollOne(entry(9));
    expectSample(got, json{{"device_id", 9}, {"ok", false}, {"error", got.value("error", "")}});
    const std::string error = got.value("error", "");
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(fgt_.requestLines(), Lines{"GET /api/v2/monitor/system/resource/usage"});
    EXPECT_EQ(outcome_.output, "polled 1 device(s) \u2014 0 ok, 1 errored");
  }
  const json got = pollOne(entry());
  EXPECT_NE(got.value("error", "").find("exceeds the limit of 1000000 bytes"), std::string::npos)
      << got;
}

TEST_F(FortinetPollTest, ASlowDeviceCostsOneTimeLimit) {
  settings_.requestTimeout = std::chrono::milliseconds(400);
  fgt_.setAnswer("GET", "/api/v2/monitor/system/resource/usage", {200, kResource.dump(), 2'000});
  const auto start = std::chrono::steady_clock::now();
  const json got = pollOne(entry());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got["ok"], false);
  EXPECT_TRUE(got.value("error", "").starts_with("Get \"https://127.0.0.1:")) << got;
  EXPECT_LT(took, std::chrono::milliseconds(1'900));
  EXPECT_EQ(fgt_.requestLines().size(), 1u);
}

TEST_F(FortinetPollTest, OptionalRequestFailuresOnlyLeaveTheirPartsOut) {
  fgt_.setAnswer("GET", "/api/v2/monitor/system/status", {200, "not json"});
  fgt_.setAnswer("GET", "/api/v2/monitor/system/interface", {500, ""});
  fgt_.setAnswer("GET", "/api/v2/monitor/vpn/ipsec", {404, "{}"});
  const json got = pollOne(entry());
  expectSample(got, json{{"device_id", 5},
                         {"ok", true},
                         {"cpu_pct", 7},
                         {"mem_pct", 41},
                         {"active_sessions", 873},
                         {"payload", {{"resource", kResource}}}});
  EXPECT_EQ(fgt_.requestLines().size(), 4u);
}

TEST_F(FortinetPollTest, TokenIsCheckedForEmptinessOnly) {
  const json none = pollOne(device(3, "fortinet", fgt_.port(), ""));
  expectSample(
      none,
      json{{"device_id", 3},
           {"ok", false},
           {"error",
            "FortiGate needs an API token (System \u2192 Admin \u2192 API Admin \u2192 Generate). "
            "Paste it in the API token field."}});
  EXPECT_TRUE(fgt_.requests().empty());

  const json blank = pollOne(device(4, "fortinet", fgt_.port(), "  "));
  EXPECT_EQ(blank.value("error", ""), "/system/resource/usage auth rejected (HTTP 401)");
  ASSERT_EQ(fgt_.requests().size(), 1u);
  // Sent as is; the stand-in's parser drops the header's trailing blanks.
  EXPECT_EQ(fgt_.requests()[0].headers.at("authorization"), "Bearer");

  fgt_.clearRequests();
  const json broken =
      pollOne(device(6, "fortinet", fgt_.port(), std::string(kFortiToken) + "\r\nX-Evil: 1"));
  EXPECT_EQ(broken.value("error", ""), kCredentialLineBreak);
  EXPECT_TRUE(fgt_.requests().empty());
}

TEST_F(FortinetPollTest, CertificatesAreVerifiedUnlessVerifyTlsIsZero) {
  // The stand-in's certificate comes from the portal's own CA, which the
  // system does not trust.
  kovo::testing::ScopedEnv noDir("SSL_CERT_DIR", tls_.path() + "/none");
  for (int verify : {1, 2, -1}) {
    SCOPED_TRACE(verify);
    kovo::testing::ScopedEnv noFile("SSL_CERT_FILE", tls_.path() + "/none.pem");
    const json refused = pollOne(entry(1, verify));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused.value("error", "").starts_with("Get \"https://127.0.0.1:")) << refused;
    kovo::testing::ScopedEnv trusted("SSL_CERT_FILE", fgt_.caCertPath().string());
    EXPECT_EQ(pollOne(entry(1, verify))["ok"], true);
  }
  kovo::testing::ScopedEnv noFile("SSL_CERT_FILE", tls_.path() + "/none.pem");
  EXPECT_EQ(pollOne(entry(1, 0))["ok"], true);
}

TEST_F(FortinetPollTest, HostsThatWouldChangeTheUrlAreNotAsked) {
  for (const char* host : {"127.0.0.1/x?", "ro@127.0.0.1", "", "admin:Hunter2@127.0.0.1"}) {
    SCOPED_TRACE(host);
    const json got = pollOne(device(8, "fortinet", fgt_.port(), kFortiToken, 0, host));
    EXPECT_EQ(got["ok"], false);
    EXPECT_TRUE(got.value("error", "").starts_with("invalid device host ")) << got;
    // User information in the host is never echoed, credential of the device or not.
    EXPECT_EQ(got.dump().find("Hunter2"), std::string::npos) << got;
    EXPECT_EQ(got.dump().find("ro@"), std::string::npos) << got;
  }
  EXPECT_TRUE(fgt_.requests().empty());
}

TEST_F(FortinetPollTest, AClosedPortFailsWithTheTransportText) {
  const json got = pollOne(device(2, "fortinet", closedTcpPort(), kFortiToken));
  EXPECT_EQ(got["ok"], false);
  EXPECT_TRUE(got.value("error", "").starts_with("Get \"https://127.0.0.1:")) << got;
}

}  // namespace
}  // namespace kovo::netdevices
