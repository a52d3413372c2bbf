// unifiLogin and pollUniFi against UniFi controller stand-ins on loopback
// HTTPS: the attempt order over both kinds of controller, the login body,
// the session cookie sent back on every read and the logout, and the texts
// of every way a login fails.
#include <gtest/gtest.h>

#include "login_fixture.h"
#include "netdevice_fakes_login.h"
#include "netdevices/unifi.h"

namespace kovo::netdevices {
namespace {

using devportal::FakeUniFi;
using devportal::NetDeviceAnswer;
using nlohmann::json;
using namespace netdevices::testing;

constexpr const char* kUser = "probe-ro";
constexpr const char* kPassword = "Un1Fi-Passw0rd\"x";

const char* kHint =
    "UniFi OS routers (UDM/UDR/UXG) use port 443; classic controllers use 8443 — set the right "
    "port on the device, or leave Port blank to auto-try both";

void fillSite(FakeUniFi& c) {
  c.setStat("sysinfo", json::parse(R"([{"uptime":86461,"version":"8.1.113"}])"));
  c.setStat("health", json::parse(R"([{"subsystem":"wan","status":"ok"},{"subsystem":"lan","status":"ok"},
      {"subsystem":"wlan","status":"error"},{"subsystem":"www","status":"ok"},{"subsystem":"vpn","num_user":3}])"));
  c.setStat("device", json::parse(R"([{"name":"USW","system-stats":{"cpu":"10","mem":"40"}},
      {"name":"UAP","system-stats":{"cpu":"21","mem":"61"}},{"name":"old"}])"));
  c.setStat("sta", json::parse(R"([{"mac":"aa:bb:cc:00:00:01"},{"mac":"aa:bb:cc:00:00:02"}])"));
}

class UniFiPollTest : public LoginPortalTest {
 protected:
  void SetUp() override {
    LoginPortalTest::SetUp();
    ASSERT_TRUE(console_.start().has_value());
    ASSERT_TRUE(classic_.start().has_value());
    fillSite(console_);
    fillSite(classic_);
  }

  FakeUniFi console_{tls_.path(), kUser, kPassword, FakeUniFi::Kind::kConsole};
  FakeUniFi classic_{tls_.path(), kUser, kPassword, FakeUniFi::Kind::kClassic};
};

TEST_F(UniFiPollTest, AConsoleOnTheFirstAttemptKeepsItsCookieToTheLogout) {
  const UniFiPorts ports{console_.port(), closedTcpPort()};
  const auto s = pollUniFi(device(21, "unifi", 0, kUser, kPassword), settings_, ports);
  ASSERT_TRUE(s.OK) << s.Error;
  const json want = json::parse(R"({"device_id":21,"ok":true,"cpu_pct":15,"mem_pct":50,"uptime_sec":86461,
    "active_sessions":2,"vpn_tunnels_up":3,"vpn_tunnels_total":3,"interfaces_up":2,"interfaces_total":3})");
  const json got = json::parse(toJson(s));
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got[key], value) << key;
  ASSERT_TRUE(got.contains("payload"));
  EXPECT_EQ(got["payload"]["sysinfo"]["data"][0]["version"], "8.1.113");
  EXPECT_EQ(got["payload"].size(), 4u);

  const std::string site = "/proxy/network/api/s/default";
  const std::vector<std::string> lines = {"POST /api/auth/login",       "GET " + site + "/stat/sysinfo",
                                          "GET " + site + "/stat/health", "GET " + site + "/stat/device",
                                          "GET " + site + "/stat/sta",    "POST /api/logout"};
  EXPECT_EQ(console_.requestLines(), lines);
  const auto requests = console_.requests();
  ASSERT_EQ(requests.size(), lines.size());
  EXPECT_EQ(json::parse(requests[0].body),
            (json{{"username", kUser}, {"password", kPassword}, {"remember", true}}));
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
  const std::string cookie = "TOKEN=" + console_.sessionCookie();
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].headers.at("cookie"), cookie) << lines[i];
    EXPECT_EQ(requests[i].headers.count("authorization"), 0u);
  }
  EXPECT_EQ(requests.back().body, "");
  EXPECT_EQ(requests.back().headers.count("content-type"), 0u);
  EXPECT_TRUE(console_.loggedOut());
}

TEST_F(UniFiPollTest, AClassicControllerIsFoundOnTheSecondAttempt) {
  const UniFiPorts ports{closedTcpPort(), classic_.port()};
  auto session = unifiLogin(device(1, "unifi", 0, kUser, kPassword), settings_, ports);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->http.baseUrl(), "https://127.0.0.1:" + std::to_string(classic_.port()));
  EXPECT_EQ(session->sitePath, "/api/s/default");

  const auto s = pollUniFi(device(22, "unifi", 0, kUser, kPassword), settings_, ports);
  EXPECT_TRUE(s.OK);
  EXPECT_EQ(s.CPUPct, 15);
  const std::string site = "/api/s/default";
  EXPECT_EQ(classic_.requestLines(),
            (std::vector<std::string>{"POST /api/login", "POST /api/login", "GET " + site + "/stat/sysinfo",
                                      "GET " + site + "/stat/health", "GET " + site + "/stat/device",
                                      "GET " + site + "/stat/sta", "POST /api/logout"}));
  EXPECT_EQ(classic_.requests()[3].headers.at("cookie"), "unifises=" + classic_.sessionCookie());
}

TEST_F(UniFiPollTest, AllFourAttemptsInOrderAndTheLastFailureIsNamed) {
  // Console port: a classic controller (its /api/auth/login is 404); classic
  // port: a console (its /api/login is 404), so only the fourth attempt works.
  const UniFiPorts ports{classic_.port(), console_.port()};
  classic_.setAnswer("POST", "/api/login", {500, ""});
  auto session = unifiLogin(device(1, "unifi", 0, kUser, kPassword), settings_, ports);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->sitePath, "/proxy/network/api/s/default");
  EXPECT_EQ(classic_.requestLines(), (std::vector<std::string>{"POST /api/auth/login", "POST /api/login"}));
  EXPECT_EQ(console_.requestLines(), (std::vector<std::string>{"POST /api/login", "POST /api/auth/login"}));
}

TEST_F(UniFiPollTest, LoginTexts) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(console_.port());
  // A refusal ends the attempts at once.
  auto refused = unifiLogin(device(1, "unifi", console_.port(), kUser, "wrong"), settings_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "auth rejected (HTTP 401) at " + origin +
                                           "/api/auth/login — use a read-only Limited Admin WITHOUT 2FA");
  EXPECT_EQ(console_.requestLines(), (std::vector<std::string>{"POST /api/auth/login"}));

  const auto failed = pollUniFi(device(7, "unifi", console_.port(), kUser, "wrong"), settings_);
  EXPECT_EQ(failed.DeviceID, 7);
  EXPECT_FALSE(failed.OK);
  EXPECT_TRUE(failed.Error.starts_with("auth rejected (HTTP 401)")) << failed.Error;
  EXPECT_TRUE(failed.Payload.empty());

  // 204 is a success; 302 is not, and the last one is remembered.
  console_.setAnswer("POST", "/api/auth/login", {204, ""});
  EXPECT_TRUE(unifiLogin(device(1, "unifi", console_.port(), kUser, kPassword), settings_).has_value());
  console_.setAnswer("POST", "/api/auth/login", {302, "", 0, "/login"});
  console_.setAnswer("POST", "/api/login", {302, "", 0, "/login"});
  auto moved = unifiLogin(device(1, "unifi", console_.port(), kUser, kPassword), settings_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message(),
            "could not log in (login HTTP 302 at " + origin + "/api/login). " + kHint);

  // Nothing listening: every attempt fails to connect; the fourth is named.
  const std::uint16_t a = closedTcpPort(), b = closedTcpPort();
  auto none = unifiLogin(device(1, "unifi", 0, kUser, kPassword), settings_, UniFiPorts{a, b});
  ASSERT_FALSE(none.has_value());
  const std::string text = none.error().message();
  EXPECT_TRUE(text.starts_with("could not log in (connect https://127.0.0.1:" + std::to_string(b) + ": "))
      << text;
  EXPECT_TRUE(text.ends_with("). " + std::string(kHint))) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos);

  // A port no URL can hold is refused before any attempt.
  const std::size_t asked = console_.requestLines().size();
  auto badPort = unifiLogin(device(1, "unifi", 70000, kUser, kPassword), settings_);
  ASSERT_FALSE(badPort.has_value());
  EXPECT_EQ(badPort.error().message(), "invalid device port 70000");
  EXPECT_EQ(console_.requestLines().size(), asked);
}

TEST_F(UniFiPollTest, FailedReadsOnlyLeaveDataOut) {
  console_.setAnswer("GET", "/proxy/network/api/s/default/stat/health", {500, ""});
  console_.setAnswer("GET", "/proxy/network/api/s/default/stat/device", {200, "[1,2]"});
  console_.setAnswer("GET", "/proxy/network/api/s/default/stat/sta", {200, "<html>"});
  console_.setAnswer("GET", "/proxy/network/api/s/default/stat/sysinfo", {200, "{}", 3'000});
  PollSettings quick = settings_;
  quick.requestTimeout = std::chrono::milliseconds(700);
  const auto s = pollUniFi(device(3, "unifi", console_.port(), kUser, kPassword), quick);
  EXPECT_TRUE(s.OK);
  EXPECT_TRUE(s.Payload.empty());
  EXPECT_EQ(toJson(s), R"({"device_id":3,"ok":true})");
  EXPECT_TRUE(console_.loggedOut());
}

TEST_F(UniFiPollTest, TheDispatchPollsUniFiThroughThePortal) {
  commands::Outcome outcome;
  const auto samples = pollThroughPortal({device(31, "UniFi", console_.port(), kUser, kPassword),
                                          device(32, "unifi", classic_.port(), kUser, "wrong")},
                                         &outcome);
  EXPECT_EQ(outcome.output, "polled 2 device(s) — 1 ok, 1 errored");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0]["interfaces_total"], 3);
  EXPECT_EQ(samples[1]["error"], "auth rejected (HTTP 401) at https://127.0.0.1:" +
                                     std::to_string(classic_.port()) +
                                     "/api/login — use a read-only Limited Admin WITHOUT 2FA");
  const std::string body = portal_.reports("network_device_report").back().body;
  EXPECT_EQ(body.find("Un1Fi-Passw0rd"), std::string::npos);
  EXPECT_EQ(body.find(console_.sessionCookie()), std::string::npos);
}

}  // namespace
}  // namespace kovo::netdevices
