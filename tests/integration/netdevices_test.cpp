// network_devices_poll through the built agent (and the Windows agent under
// wine: WinHTTP for the requests, XmlLite for the PAN-OS answers): the
// worklist from the development portal, a FortiGate and a PAN-OS firewall
// played by the HTTPS stand-ins of netdevice_fakes.h on loopback.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "netdevice_fakes.h"

namespace kovo::testing {
namespace {

using devportal::FakeFortiGate;
using devportal::FakePanOs;
using nlohmann::json;

constexpr const char* kToken = "fgt-wine-3d9a7c";
constexpr const char* kPanKey = "LUFRPT1+wine/key&x==";

class NetDevicesAgentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ASSERT_TRUE(fgt_.start().has_value());
    ASSERT_TRUE(pan_.start().has_value());
    ASSERT_TRUE(verified_.start().has_value());
    fgt_.setMonitor(
        "/system/resource/usage",
        json::parse(
            R"({"results":{"cpu":{"current":7.9},"memory":{"current":"41"},"session":{"current":12}}})"));
    fgt_.setMonitor("/system/status", json::parse(R"({"results":{"uptime":3600}})"));
    fgt_.setMonitor("/system/interface",
                    json::parse(R"({"results":[{"status":"up","link":"up"},{"status":"down"}]})"));
    fgt_.setMonitor("/vpn/ipsec", json::parse(R"({"results":[{"proxyid":[{"status":"up"}]}]})"));
    pan_.setCommand(
        "<show><system><info></info></system></show>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response status=\"success\"><result><system>"
        "<uptime>2 days, 1:00:00</uptime><serial>0133</serial><model>PA-440</model>"
        "<sw-version>11.1.2</sw-version></system></result></response>");
    pan_.setCommand("<show><system><resources></resources></system></show>",
                    "<response status=\"success\"><result>top</result></response>");
    pan_.setCommand("<show><interface>all</interface></show>",
                    "<response status=\"success\"><result><hw><entry><state>up</state></entry>"
                    "<entry><state>UP</state></entry><entry><state>down</state></entry></hw></"
                    "result></response>");
    pan_.setCommand(
        "<show><vpn><ipsec-sa></ipsec-sa></vpn></show>",
        "<response status=\"success\"><result><entries><entry><name>t</name></entry></entries>"
        "</result></response>");
  }

  static json device(std::int64_t id, const std::string& vendor, int port, const std::string& token,
                     int verify = 0) {
    return {{"id", id},     {"name", vendor},     {"vendor", vendor},    {"host", "127.0.0.1"},
            {"port", port}, {"api_token", token}, {"verify_tls", verify}};
  }

  TempDir tls_;
  FakeFortiGate fgt_{tls_.path(), kToken};
  FakePanOs pan_{tls_.path(), kPanKey};
  // A port of its own: wine's WinHTTP keeps connections per host and port
  // for the whole process, so one opened without verification would carry
  // a verifying request past the check.
  FakePanOs verified_{tls_.path(), kPanKey};
};

TEST_P(NetDevicesAgentTest, FirewallsAreReportedInOneDocument) {
  const std::string key = enrollAgent();
  portal_->setFetchData(
      "network_devices_for_agent",
      json{{"devices", json::array({device(1, "FortiNet", fgt_.port(), kToken),
                                    device(2, "paloalto", pan_.port(), kPanKey),
                                    device(3, "fortinet", fgt_.port(), "wrong"),
                                    device(4, "paloalto", verified_.port(), kPanKey, 1)})}});
  const auto command = portal_->queueCommand(key, "network_devices_poll", "").value();
  const auto r = agent({"once"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;

  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].commandId, command.id);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_EQ(results[0].result, "polled 4 device(s) \u2014 2 ok, 2 errored");

  const auto reports = portal_->reports("network_device_report");
  ASSERT_EQ(reports.size(), 1u);
  const json samples = json::parse(reports[0].body).at("samples");
  ASSERT_EQ(samples.size(), 4u);
  json forti = samples[0];
  EXPECT_TRUE(forti.contains("payload"));
  forti.erase("payload");
  EXPECT_EQ(forti,
            json::parse(R"({"device_id":1,"ok":true,"cpu_pct":7,"mem_pct":41,"uptime_sec":3600,
    "active_sessions":12,"vpn_tunnels_up":1,"vpn_tunnels_total":1,"interfaces_up":2,"interfaces_total":2})"));
  json pan = samples[1];
  const json payload = pan["payload"];
  pan.erase("payload");
  EXPECT_EQ(pan, json::parse(R"({"device_id":2,"ok":true,"uptime_sec":176400,"vpn_tunnels_up":1,
    "vpn_tunnels_total":1,"interfaces_up":2,"interfaces_total":3})"));
  EXPECT_EQ(payload["serial"], "0133");
  EXPECT_EQ(payload["model"], "PA-440");
  EXPECT_EQ(payload["sw_version"], "11.1.2");
  EXPECT_EQ(payload["resources_xml"],
            "<response status=\"success\"><result>top</result></response>");
  EXPECT_EQ(samples[2], json::parse(R"x({"device_id":3,"ok":false,
    "error":"/system/resource/usage auth rejected (HTTP 401)"})x"));
  // The stand-in's certificate comes from a CA nobody trusts.
  EXPECT_EQ(samples[3]["ok"], false);
  EXPECT_FALSE(samples[3].contains("payload"));
  EXPECT_TRUE(verified_.requests().empty());

  for (const auto& q : pan_.requests()) EXPECT_EQ(q.params.at("key"), kPanKey);
  std::string shown = r.errorOutput + r.output + results[0].result + reports[0].body;
  for (const char* secret : {kToken, "LUFRPT1", "wine%2Fkey"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Agents, NetDevicesAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
