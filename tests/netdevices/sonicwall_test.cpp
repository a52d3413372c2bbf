// pollSonicWall against a SonicOS API stand-in on loopback HTTPS: the
// session opened with Basic credentials and closed at the end, reads that
// carry nothing but the session, the system fallback and the login's texts.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "login_fixture.h"
#include "netdevice_fakes_login.h"
#include "netdevices/sonicwall.h"

namespace kovo::netdevices {
namespace {

using devportal::FakeSonicWall;
using devportal::NetDeviceAnswer;
using nlohmann::json;
using namespace netdevices::testing;

constexpr const char* kUser = "admin-ro";
constexpr const char* kPassword = "S0nicOS-Passw0rd";

class SonicWallPollTest : public LoginPortalTest {
 protected:
  void SetUp() override {
    LoginPortalTest::SetUp();
    ASSERT_TRUE(firewall_.start().has_value());
    firewall_.setReport("/reporting/system", json::parse(R"({"system":{"cpu_usage_percent":"23.8",
        "memory_used_percent":61,"uptime":"1209600","model":"TZ 470"}})"));
    firewall_.setReport("/reporting/interfaces", json::parse(R"({"interfaces":{"ipv4":[
        {"name":"X0","status":"up"},{"name":"X1","status":"down"},{"name":"X2"}]}})"));
    firewall_.setReport("/reporting/vpn", json::parse(R"({"tunnels":[{"peer":"203.0.113.1","state":"Active"},
        {"peer":"198.51.100.7","state":"down"},{"state":"up"}]})"));
    firewall_.setReport("/reporting/sessions", json::parse(R"({"count":"1523"})"));
  }
  portal::NetworkDevice firewall(std::int64_t id = 11, std::string password = kPassword) const {
    return device(id, "sonicwall", firewall_.port(), kUser, std::move(password));
  }

  FakeSonicWall firewall_{tls_.path(), kUser, kPassword};
};

TEST_F(SonicWallPollTest, OneSessionFromLoginToLogout) {
  const auto samples = pollThroughPortal({firewall(11)});
  ASSERT_EQ(samples.size(), 1u);
  const json want = json::parse(R"({
    "device_id":11,"ok":true,"cpu_pct":23,"mem_pct":61,"uptime_sec":1209600,"active_sessions":1523,
    "vpn_tunnels_up":2,"vpn_tunnels_total":2,"interfaces_up":1,"interfaces_total":2,
    "payload":{"system":{"system":{"cpu_usage_percent":"23.8","memory_used_percent":61,"uptime":"1209600","model":"TZ 470"}},
      "interfaces":{"interfaces":{"ipv4":[{"name":"X0","status":"up"},{"name":"X1","status":"down"},{"name":"X2"}]}},
      "vpn":{"tunnels":[{"peer":"203.0.113.1","state":"Active"},{"peer":"198.51.100.7","state":"down"},{"state":"up"}]},
      "sessions":{"count":"1523"}}})");
  for (const auto& [key, value] : want.items()) EXPECT_EQ(samples[0][key], value) << key;
  EXPECT_EQ(samples[0].size(), want.size()) << samples[0].dump();

  const std::vector<std::string> lines = {
      "POST /api/sonicos/auth",           "GET /api/sonicos/reporting/system",
      "GET /api/sonicos/reporting/interfaces", "GET /api/sonicos/reporting/vpn",
      "GET /api/sonicos/reporting/sessions", "DELETE /api/sonicos/auth"};
  EXPECT_EQ(firewall_.requestLines(), lines);
  const auto requests = firewall_.requests();
  ASSERT_EQ(requests.size(), lines.size());
  const auto& login = requests[0];
  EXPECT_EQ(login.headers.at("authorization"),
            "Basic " + base64::encode(std::string(kUser) + ":" + kPassword));
  EXPECT_EQ(login.headers.at("content-type"), "application/json");
  EXPECT_EQ(login.headers.at("accept"), "application/json");
  EXPECT_EQ(login.body, "{}");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].headers.count("authorization"), 0u) << lines[i];
    EXPECT_EQ(requests[i].headers.count("cookie"), 0u) << lines[i];
    if (i + 1 < requests.size()) EXPECT_EQ(requests[i].headers.at("accept"), "application/json");
  }
  EXPECT_FALSE(firewall_.sessionOpen());
  EXPECT_EQ(firewall_.logouts(), 1);
}

TEST_F(SonicWallPollTest, TheSystemStatusStandsInForAMissingSystemReport) {
  firewall_.setAnswer("GET", "/api/sonicos/reporting/system", {404, ""});
  firewall_.setReport("/system-status", json::parse(R"({"cpu":{"average":12.7},
      "memory":{"ram_used_percent":"44.4"},"uptime_sec":777})"));
  const auto s = pollSonicWall(firewall(), settings_);
  EXPECT_TRUE(s.OK);
  EXPECT_EQ(s.CPUPct, 12);
  EXPECT_EQ(s.MemPct, 44);
  EXPECT_EQ(s.UptimeSec, 777);
  EXPECT_TRUE(s.Payload.contains("system_status"));
  EXPECT_FALSE(s.Payload.contains("system"));

  // Both system reads failing, and every other read too: still ok, nothing read.
  firewall_.setAnswer("GET", "/api/sonicos/system-status", {500, ""});
  for (const char* path : {"/api/sonicos/reporting/interfaces", "/api/sonicos/reporting/vpn"})
    firewall_.setAnswer("GET", path, {200, "not json"});
  firewall_.setAnswer("GET", "/api/sonicos/reporting/sessions", {401, ""});
  const auto bare = pollSonicWall(firewall(), settings_);
  EXPECT_TRUE(bare.OK);
  EXPECT_TRUE(bare.Payload.empty());
  EXPECT_FALSE(bare.CPUPct.has_value());
  EXPECT_FALSE(bare.ActiveSessions.has_value());
  EXPECT_FALSE(bare.InterfacesTotal.has_value());
  EXPECT_EQ(firewall_.requestLines().back(), "DELETE /api/sonicos/auth");
  EXPECT_EQ(firewall_.logouts(), 2);
}

TEST_F(SonicWallPollTest, EmptyCountsLeaveThePairsOut) {
  firewall_.setReport("/reporting/interfaces", json::object());
  firewall_.setReport("/reporting/vpn", json::parse(R"({"tunnels":[{"state":"up"}]})"));
  const auto s = pollSonicWall(firewall(), settings_);
  EXPECT_FALSE(s.InterfacesUp.has_value());
  EXPECT_FALSE(s.InterfacesTotal.has_value());
  EXPECT_FALSE(s.VPNTunnelsUp.has_value());  // up without a peer is not a tunnel
  EXPECT_TRUE(s.Payload.contains("interfaces"));
}

TEST_F(SonicWallPollTest, LoginFailuresEndThePollWithoutALogout) {
  const auto wrong = pollSonicWall(firewall(3, "wrong"), settings_);
  EXPECT_FALSE(wrong.OK);
  EXPECT_EQ(wrong.Error, "auth rejected (HTTP 401)");
  EXPECT_TRUE(wrong.Payload.empty());
  EXPECT_EQ(firewall_.requestLines(), (std::vector<std::string>{"POST /api/sonicos/auth"}));

  const std::pair<NetDeviceAnswer, std::string> cases[] = {
      {{403, "{}"}, "auth rejected (HTTP 403)"},
      {{500, "boom"}, "auth HTTP 500"},
      {{302, "", 0, "https://127.0.0.1/login"}, "auth HTTP 302"},
  };
  for (const auto& [answer, text] : cases) {
    firewall_.setAnswer("POST", "/api/sonicos/auth", answer);
    EXPECT_EQ(pollSonicWall(firewall(), settings_).Error, text);
  }
  EXPECT_EQ(firewall_.logouts(), 0);

  const auto closed = pollSonicWall(device(4, "sonicwall", closedTcpPort(), kUser, kPassword), settings_);
  EXPECT_TRUE(closed.Error.starts_with("connect: ")) << closed.Error;
  EXPECT_EQ(closed.Error.find(kPassword), std::string::npos);
}

TEST_F(SonicWallPollTest, ASlowReadIsSkippedAtTheLimit) {
  PollSettings quick = settings_;
  quick.requestTimeout = std::chrono::milliseconds(700);
  firewall_.setAnswer("GET", "/api/sonicos/reporting/vpn", {200, "{}", 3'000});
  const auto start = std::chrono::steady_clock::now();
  const auto s = pollSonicWall(firewall(), quick);
  EXPECT_TRUE(s.OK);
  EXPECT_FALSE(s.Payload.contains("vpn"));
  EXPECT_EQ(s.ActiveSessions, 1523);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700 + 2'500));
}

}  // namespace
}  // namespace kovo::netdevices
