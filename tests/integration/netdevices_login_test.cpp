// arp_scan and network_devices_poll through the built agent (the Windows
// agent under wine, whose requests go through WinHTTP and its own cookie
// handling): a UniFi controller whose session lives in a cookie, a
// RouterOS router with Basic credentials on every request and a SonicOS
// firewall with a session of its own, all HTTPS stand-ins on loopback.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "netdevice_fakes_login.h"

namespace kovo::testing {
namespace {

using devportal::FakeMikroTik;
using devportal::FakeSonicWall;
using devportal::FakeUniFi;
using nlohmann::json;

constexpr const char* kUser = "probe-ro";
constexpr const char* kPassword = "W1ne-Device-Passw0rd";

class LoginDevicesAgentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ASSERT_TRUE(unifi_.start().has_value());
    ASSERT_TRUE(router_.start().has_value());
    ASSERT_TRUE(firewall_.start().has_value());
    unifi_.setStat("sysinfo", json::parse(R"([{"uptime":7200}])"));
    unifi_.setStat("health", json::parse(R"([{"subsystem":"wan","status":"ok"},{"subsystem":"lan","status":"warn"}])"));
    unifi_.setStat("device", json::parse(R"([{"mac":"F0:9F:C2:00:00:01","ip":"192.168.1.2","name":"USW",
        "system-stats":{"cpu":"12","mem":"30"}}])"));
    unifi_.setStat("sta", json::parse(R"([{"mac":"aa:bb:cc:00:00:01","ip":"192.168.1.50","hostname":"nas"}])"));
    router_.setAnswerJson("/system/resource", json::parse(R"({"cpu-load":"3","total-memory":"1000",
        "free-memory":"250","uptime":"2h"})"));
    router_.setAnswerJson("/ip/arp", json::parse(R"([{"address":"10.1.1.9","mac-address":"4C:5E:0C:00:00:09",
        "interface":"ether2"}])"));
    firewall_.setReport("/reporting/arp-cache", json::parse(R"({"entries":[{"ip":"172.16.0.4",
        "mac":"00:17:C5:00:00:04"}]})"));
    firewall_.setReport("/reporting/system", json::parse(R"({"system":{"cpu_usage_percent":9}})"));
  }

  json entry(std::int64_t id, const std::string& vendor, int port) const {
    return {{"id", id},     {"name", vendor + "-gw"}, {"vendor", vendor},       {"host", "127.0.0.1"},
            {"port", port}, {"username", kUser},      {"password", kPassword}, {"verify_tls", 0}};
  }

  TempDir tls_;
  FakeUniFi unifi_{tls_.path(), kUser, kPassword, FakeUniFi::Kind::kConsole};
  FakeMikroTik router_{tls_.path(), kUser, kPassword};
  FakeSonicWall firewall_{tls_.path(), kUser, kPassword};
};

TEST_P(LoginDevicesAgentTest, ArpScanAndPollCarryTheSessionsOfEachGateway) {
  const std::string key = enrollAgent();
  portal_->setFetchData("network_devices_for_agent",
                        {{"devices", json::array({entry(1, "unifi", unifi_.port()),
                                                  entry(2, "mikrotik", router_.port()),
                                                  entry(3, "sonicwall", firewall_.port())})}});
  const auto arp = portal_->queueCommand(key, "arp_scan", "").value();
  const auto r = agent({"once"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
  const auto poll = portal_->queueCommand(key, "network_devices_poll", "").value();
  const auto r2 = agent({"once"});
  ASSERT_EQ(r2.exitStatus, 0) << r2.errorOutput;

  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].commandId, arp.id);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_EQ(results[0].result, "ARP scan: 4 host(s) across 3 gateway(s) ok");
  EXPECT_EQ(results[1].commandId, poll.id);
  EXPECT_EQ(results[1].result, "polled 3 device(s) — 3 ok, 0 errored");

  const auto arpReports = portal_->reports("network_arp_report");
  ASSERT_EQ(arpReports.size(), 1u);
  EXPECT_EQ(arpReports[0].body,
            R"({"entries":[{"gateway_device_id":1,"ip":"192.168.1.50","mac":"aa:bb:cc:00:00:01","hostname":"nas"},)"
            R"({"gateway_device_id":1,"ip":"192.168.1.2","mac":"f0:9f:c2:00:00:01","hostname":"USW","device_type":"network"},)"
            R"({"gateway_device_id":2,"ip":"10.1.1.9","mac":"4C:5E:0C:00:00:09","interface":"ether2"},)"
            R"({"gateway_device_id":3,"ip":"172.16.0.4","mac":"00:17:C5:00:00:04"}]})");

  const auto sampleReports = portal_->reports("network_device_report");
  ASSERT_EQ(sampleReports.size(), 1u);
  const json samples = parseJson(sampleReports[0].body).value_or(json())["samples"];
  ASSERT_EQ(samples.size(), 3u) << sampleReports[0].body;
  const json unifi = json::parse(R"({"device_id":1,"ok":true,"cpu_pct":12,"mem_pct":30,"uptime_sec":7200,
      "active_sessions":1,"interfaces_up":1,"interfaces_total":2})");
  for (const auto& [k, v] : unifi.items()) EXPECT_EQ(samples[0][k], v) << k;
  EXPECT_EQ(samples[0]["payload"].size(), 4u);
  const json mikrotik = json::parse(R"({"device_id":2,"ok":true,"cpu_pct":3,"mem_pct":75,"uptime_sec":7200})");
  for (const auto& [k, v] : mikrotik.items()) EXPECT_EQ(samples[1][k], v) << k;
  EXPECT_EQ(samples[2]["cpu_pct"], 9);

  // The controller saw its cookie on every request after each login.
  std::string cookie;
  int logins = 0;
  for (const auto& req : unifi_.requests()) {
    if (req.path == "/api/auth/login") {
      ++logins;
      EXPECT_EQ(req.headers.count("cookie"), 0u);
      continue;
    }
    const auto it = req.headers.find("cookie");
    ASSERT_NE(it, req.headers.end()) << req.method << " " << req.path;
    EXPECT_TRUE(it->second.find("TOKEN=s" + std::to_string(logins) + "-") != std::string::npos) << it->second;
  }
  EXPECT_EQ(logins, 2);
  EXPECT_TRUE(unifi_.loggedOut());
  EXPECT_FALSE(firewall_.sessionOpen());
  EXPECT_EQ(firewall_.logouts(), 2);

  std::string shown = r.output + r.errorOutput + r2.output + r2.errorOutput + arpReports[0].body +
                      sampleReports[0].body;
  for (const auto& res : results) shown += res.result;
  for (const std::string& secret : {std::string(kPassword), unifi_.sessionCookie()})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Agents, LoginDevicesAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
