// pollMikroTik against a RouterOS REST stand-in on loopback HTTPS: the four
// requests with their credentials, the sample as the portal receives it,
// the failures of the essential request and the silence of the others.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "login_fixture.h"
#include "netdevice_fakes_login.h"
#include "netdevices/mikrotik.h"

namespace kovo::netdevices {
namespace {

using devportal::FakeMikroTik;
using devportal::NetDeviceAnswer;
using nlohmann::json;
using namespace netdevices::testing;

constexpr const char* kUser = "api-ro";
constexpr const char* kPassword = "R0uterOS-Secret!";

class MikroTikPollTest : public LoginPortalTest {
 protected:
  void SetUp() override {
    LoginPortalTest::SetUp();
    ASSERT_TRUE(router_.start().has_value());
    router_.setAnswerJson("/system/resource", json::parse(R"({"cpu-load":"7","free-memory":"805306368",
        "total-memory":"1073741824","uptime":"1w2d3h4m5s","version":"7.14.2 stable","board-name":"RB5009"})"));
    router_.setAnswerJson("/interface", json::parse(R"([{"name":"ether1","running":"true"},
        {"name":"ether2","running":"false"},{"name":"sfp1","running":true}])"));
    router_.setAnswerJson("/ip/ipsec/active-peers", json::parse(R"([{"remote-address":"203.0.113.9",
        "state":"established"},{"remote-address":"198.51.100.2","state":"connecting"}])"));
    router_.setAnswerJson("/ip/firewall/connection",
                          json::parse(R"([{".id":"*1"},{".id":"*2"},{".id":"*3"},{".id":"*4"}])"));
  }
  portal::NetworkDevice router(std::int64_t id = 5) const {
    return device(id, "mikrotik", router_.port(), kUser, kPassword);
  }

  FakeMikroTik router_{tls_.path(), kUser, kPassword};
};

TEST_F(MikroTikPollTest, FourRequestsWithCredentialsGiveTheWholeSample) {
  commands::Outcome outcome;
  const auto samples = pollThroughPortal({router(5)}, &outcome);
  EXPECT_EQ(outcome.output, "polled 1 device(s) — 1 ok, 0 errored");
  ASSERT_EQ(samples.size(), 1u);
  const json want = json::parse(R"({
    "device_id":5,"ok":true,"cpu_pct":7,"mem_pct":25,"uptime_sec":788645,"active_sessions":4,
    "vpn_tunnels_up":1,"vpn_tunnels_total":2,"interfaces_up":1,"interfaces_total":3,
    "payload":{
      "resource":{"cpu-load":"7","free-memory":"805306368","total-memory":"1073741824","uptime":"1w2d3h4m5s",
                  "version":"7.14.2 stable","board-name":"RB5009"},
      "interfaces":[{"name":"ether1","running":"true"},{"name":"ether2","running":"false"},{"name":"sfp1","running":true}],
      "ipsec_peers":[{"remote-address":"203.0.113.9","state":"established"},
                     {"remote-address":"198.51.100.2","state":"connecting"}]}})");
  for (const auto& [key, value] : want.items()) EXPECT_EQ(samples[0][key], value) << key;
  EXPECT_EQ(samples[0].size(), want.size()) << samples[0].dump();

  const std::vector<std::string> lines = {"GET /rest/system/resource", "GET /rest/interface",
                                          "GET /rest/ip/ipsec/active-peers",
                                          "GET /rest/ip/firewall/connection"};
  EXPECT_EQ(router_.requestLines(), lines);
  for (const auto& r : router_.requests()) {
    EXPECT_EQ(r.headers.at("authorization"), "Basic " + base64::encode(std::string(kUser) + ":" + kPassword));
    EXPECT_EQ(r.headers.at("accept"), "application/json");
    EXPECT_EQ(r.headers.count("cookie"), 0u);
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(MikroTikPollTest, TheResourceRequestDecidesTheSample) {
  struct Case {
    NetDeviceAnswer answer;
    std::string error;  // a prefix for parse failures
  };
  const Case cases[] = {
      {{401, R"({"error":401})"}, "/system/resource auth rejected (HTTP 401)"},
      {{403, ""}, "/system/resource auth rejected (HTTP 403)"},
      {{404, ""}, "/system/resource HTTP 404"},
      {{500, "oops"}, "/system/resource HTTP 500"},
      {{503, ""}, "/system/resource HTTP 503"},
      {{302, "", 0, "https://elsewhere.example/"}, "/system/resource HTTP 302"},
      {{200, "<html>login</html>"}, "/system/resource parse: "},
      {{200, "[]"}, "/system/resource parse: want a JSON object, got array"},
      {{200, ""}, "/system/resource parse: "},
  };
  // Wrong credentials: the stand-in refuses them like RouterOS does.
  const auto wrong = pollMikroTik(device(2, "mikrotik", router_.port(), kUser, "nope"), settings_);
  EXPECT_EQ(wrong.Error, "/system/resource auth rejected (HTTP 401)");
  router_.setAnswer("GET", "/rest/interface", {500, ""});  // nothing gets this far
  for (const Case& c : cases) {
    router_.setAnswer("GET", "/rest/system/resource", c.answer);
    const auto s = pollMikroTik(router(9), settings_);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(s.DeviceID, 9);
    EXPECT_FALSE(s.OK);
    EXPECT_TRUE(s.Error.starts_with(c.error)) << s.Error;
    EXPECT_TRUE(s.Payload.empty());
    EXPECT_FALSE(s.CPUPct.has_value());
    EXPECT_EQ(router_.requestLines().back(), "GET /rest/system/resource");  // nothing after it
  }
  const std::size_t sent = router_.requests().size();
  EXPECT_EQ(sent, std::size(cases) + 1);
}

TEST_F(MikroTikPollTest, TheListRequestsFailSilentlyAndAuthIsNotSpecialThere) {
  router_.setAnswer("GET", "/rest/interface", {401, R"({"error":401})"});
  router_.setAnswer("GET", "/rest/ip/ipsec/active-peers", {200, R"({"not":"a list"})"});
  router_.setAnswer("GET", "/rest/ip/firewall/connection", {500, ""});
  const auto s = pollMikroTik(router(), settings_);
  EXPECT_TRUE(s.OK) << s.Error;
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.CPUPct, 7);
  EXPECT_FALSE(s.InterfacesTotal.has_value());
  EXPECT_FALSE(s.VPNTunnelsTotal.has_value());
  EXPECT_FALSE(s.ActiveSessions.has_value());
  EXPECT_EQ(s.Payload.size(), 1u);
  EXPECT_TRUE(s.Payload.contains("resource"));
  EXPECT_EQ(router_.requests().size(), 4u);

  // Empty lists: no interface pair, but a 0 of 0 for the peers and 0 sessions.
  router_.setAnswer("GET", "/rest/interface", {200, "[]"});
  router_.setAnswer("GET", "/rest/ip/ipsec/active-peers", {200, "[]"});
  router_.setAnswer("GET", "/rest/ip/firewall/connection", {200, "[]"});
  const auto e = pollMikroTik(router(), settings_);
  EXPECT_FALSE(e.InterfacesUp.has_value());
  EXPECT_EQ(e.VPNTunnelsUp, 0);
  EXPECT_EQ(e.VPNTunnelsTotal, 0);
  EXPECT_EQ(e.ActiveSessions, 0);
  EXPECT_EQ(toJson(e.Payload.at("ipsec_peers")), "[]");
}

TEST_F(MikroTikPollTest, LargeTablesAreCountedAndAnswersPastTheCapFail) {
  std::string table = "[";
  for (int i = 0; i < 150'000; ++i)
    table += (i == 0 ? "" : ",") + std::string(R"({".id":"*)") + std::to_string(i) +
             R"(","protocol":"tcp","src-address":"192.168.88.20:51234","dst-address":"203.0.113.5:443"})";
  table += "]";
  router_.setAnswer("GET", "/rest/ip/firewall/connection", {200, table});
  const auto s = pollMikroTik(router(), settings_);
  EXPECT_EQ(s.ActiveSessions, 150'000);
  EXPECT_FALSE(s.Payload.contains("connections"));

  PollSettings small = settings_;
  small.maxAnswerBytes = 64 * 1024;
  router_.setAnswer("GET", "/rest/system/resource", {200, "[" + std::string(100'000, ' ') + "]"});
  const auto capped = pollMikroTik(router(), small);
  EXPECT_FALSE(capped.OK);
  EXPECT_NE(capped.Error.find(platform::bodyLimitText(64 * 1024)), std::string::npos) << capped.Error;
}

TEST_F(MikroTikPollTest, ASlowAnswerEndsAtTheLimit) {
  PollSettings quick = settings_;
  quick.requestTimeout = std::chrono::milliseconds(700);
  router_.setAnswer("GET", "/rest/ip/ipsec/active-peers", {200, "[]", 3'000});
  const auto start = std::chrono::steady_clock::now();
  const auto optional = pollMikroTik(router(), quick);
  EXPECT_TRUE(optional.OK);
  EXPECT_FALSE(optional.VPNTunnelsTotal.has_value());  // skipped, the poll went on
  EXPECT_EQ(optional.ActiveSessions, 4);

  router_.setAnswer("GET", "/rest/system/resource", {200, "{}", 3'000});
  const auto essential = pollMikroTik(router(), quick);
  EXPECT_FALSE(essential.OK);
  EXPECT_FALSE(essential.Error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700 * 2 + 2'000));
}

TEST_F(MikroTikPollTest, CertificatesAreCheckedUnlessVerifyTlsIsZero) {
  for (std::int64_t verify : {1, 2}) {
    const auto refused = pollMikroTik(device(1, "mikrotik", router_.port(), kUser, kPassword, verify), settings_);
    EXPECT_FALSE(refused.OK) << verify;
  }
  kovo::testing::ScopedEnv trust("SSL_CERT_FILE", router_.caCertPath().string());
  const auto trusted = pollMikroTik(device(1, "mikrotik", router_.port(), kUser, kPassword, 1), settings_);
  EXPECT_TRUE(trusted.OK) << trusted.Error;
  // The certificate names 127.0.0.1 and localhost, not another address of the host.
  const auto otherName = pollMikroTik(
      device(1, "mikrotik", router_.port(), kUser, kPassword, 1, "127.0.0.2"), settings_);
  EXPECT_FALSE(otherName.OK);
}

TEST_F(MikroTikPollTest, CredentialsAppearInNoErrorOrReport) {
  const std::string password = "p@ss:w/rd?#%41";
  FakeMikroTik other{tls_.path(), kUser, password};
  ASSERT_TRUE(other.start().has_value());
  const std::uint16_t closed = closedTcpPort();
  const auto samples = pollThroughPortal({device(1, "mikrotik", closed, kUser, password),
                                          device(2, "mikrotik", other.port(), kUser, password),
                                          device(3, "mikrotik", 0, kUser, password, 0, kUser + std::string(":") + password + "@127.0.0.1")});
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_FALSE(samples[0]["ok"].get<bool>());
  EXPECT_NE(samples[0]["error"].get<std::string>().find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(samples[1]["error"], "/system/resource HTTP 404");
  EXPECT_TRUE(samples[2]["error"].get<std::string>().starts_with("invalid device host"));
  const std::string all = portal_.reports("network_device_report").back().body;
  for (const std::string& form : {password, base64::encode(std::string(kUser) + ":" + password),
                                  std::string("p%40ss")})
    EXPECT_EQ(all.find(form), std::string::npos) << form << " in " << all;
}

}  // namespace
}  // namespace kovo::netdevices
