// network_devices_poll as a whole: the worklist fetch and its failures,
// the dispatch by vendor, the samples in worklist order in one report, the
// summary, an upload failure, and credentials kept out of all of it.
#include "poll_fixture.h"

namespace kovo::netdevices {
namespace {

using devportal::FakeFortiGate;
using devportal::FakePanOs;
using nlohmann::json;

class NetDevicesCommandTest : public NetDevicePollTest {
 protected:
  void SetUp() override {
    NetDevicePollTest::SetUp();
    ASSERT_TRUE(fgt_.start().has_value());
    fgt_.setMonitor("/system/resource/usage", json::parse(R"({"results":{"cpu":{"current":3}}})"));
  }
  FakeFortiGate fgt_{tls_.path(), kFortiToken};
};

TEST_F(NetDevicesCommandTest, AnEmptyWorklistUploadsNothing) {
  for (const json& data :
       {json{{"devices", json::array()}}, json::object(), json{{"devices", nullptr}}}) {
    SCOPED_TRACE(data.dump());
    portal_.setFetchData("network_devices_for_agent", data);
    command_ = portal::Command{1, "network_devices_poll", "{\"ignored\":true}", ""};
    const auto out = doNetworkDevicesPoll(commands::CommandContext{config_, command_}, settings_);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.output, "no network devices assigned to this probe");
  }
  EXPECT_TRUE(portal_.reports("network_device_report").empty());
  const auto log = portal_.requestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().method, "GET");
  EXPECT_EQ(log.back().file, "msp-agent.php");
  EXPECT_EQ(log.back().action, "network_devices_for_agent");
  EXPECT_EQ(log.back().query, "action=network_devices_for_agent&agent_key=" + config_.AgentKey);
  EXPECT_TRUE(log.back().secretValid);
}

TEST_F(NetDevicesCommandTest, WorklistAnswersTheCommandCannotUse) {
  struct Case {
    const char* name;
    int status;
    const char* body;   // nullptr: the portal's own
    std::string error;  // empty: the command succeeds with no devices
  };
  const Case cases[] = {
      {"success false, no data", 200, R"({"success":false})", ""},
      {"success false, status 403", 403, R"({"success":false})",
       "fetch worklist: worklist HTTP 403"},
      {"500", 500, nullptr, "fetch worklist: worklist HTTP 500"},
      {"not json", 200, "<html>maintenance</html>", "fetch worklist: "},
      {"devices not a list", 200, R"({"success":true,"data":{"devices":{"a":1}}})",
       "fetch worklist: devices: want a list, got object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devportal::Fault fault;
    fault.status = c.status;
    if (c.body != nullptr) fault.rawBody = c.body;
    portal_.injectFault("network_devices_for_agent", fault);
    const auto out = poll(json::array({device(1, "fortinet", fgt_.port(), kFortiToken)}));
    if (c.error.empty()) {
      EXPECT_FALSE(out.error);
      EXPECT_EQ(out.output, "no network devices assigned to this probe");
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.exitCode, -1);
      EXPECT_TRUE(out.error->message().starts_with(c.error)) << out.error->message();
    }
  }
  EXPECT_TRUE(portal_.reports("network_device_report").empty());
  EXPECT_TRUE(fgt_.requests().empty());
}

TEST_F(NetDevicesCommandTest, ABrokenWorklistNeverQuotesItsCredentials) {
  devportal::Fault cut;
  cut.status = 200;
  cut.rawBody = R"({"data":{"devices":[{"id":1,"password":"Wl-Secret-77",)";
  portal_.injectFault("network_devices_for_agent", cut);
  const auto out = poll(json::array());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message().find("Wl-Secret-77"), std::string::npos) << out.error->message();
}

TEST_F(NetDevicesCommandTest, DevicesArePolledInOrderAndEachFailureStaysItsOwn) {
  const json devices = json::array({
      device(1, "FortiNet", fgt_.port(), kFortiToken),
      device(2, " fortinet", fgt_.port(), kFortiToken),
      device(3, "fortinet", fgt_.port(), "wrong-token"),
      device(4, "", 0, ""),
      device(5, "Juniper", 0, "jn-token-x"),
  });
  const auto out = poll(devices);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.output, "polled 5 device(s) \u2014 1 ok, 4 errored");
  const auto got = samples();
  ASSERT_EQ(got.size(), 5u);
  const json want[] = {
      {{"device_id", 1}, {"ok", true}, {"cpu_pct", 3}},
      {{"device_id", 2}, {"ok", false}, {"error", "vendor not implemented:  fortinet"}},
      {{"device_id", 3},
       {"ok", false},
       {"error", "/system/resource/usage auth rejected (HTTP 401)"}},
      {{"device_id", 4}, {"ok", false}, {"error", "vendor not implemented: "}},
      {{"device_id", 5}, {"ok", false}, {"error", "vendor not implemented: Juniper"}},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    json sample = got[i];
    sample.erase("payload");
    expectSample(sample, want[i]);
  }
  EXPECT_TRUE(got[0].contains("payload"));
  // Only devices 1 and 3 were asked, each at its first request.
  EXPECT_EQ(fgt_.requests().size(), 1u + 4u);
  const std::string shown = everythingShown();
  for (const char* secret : {kFortiToken, "wrong-token", "jn-token-x", "pw-unused-9c1"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

TEST_F(NetDevicesCommandTest, AFailedUploadFailsTheCommandAfterPolling) {
  devportal::Fault refused;
  refused.status = 400;
  portal_.injectFault("network_device_report", refused, 3);
  const auto out =
      poll(json::array({device(1, "fortinet", fgt_.port(), kFortiToken), device(2, "x", 0, "")}));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_EQ(out.error->message(), "polled 2 device(s) but report upload failed: report HTTP 400");
  EXPECT_EQ(fgt_.requests().size(), 4u);
}

}  // namespace
}  // namespace kovo::netdevices
