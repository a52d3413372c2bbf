// The portal client functions in-process against the development portal.
#include <gtest/gtest.h>

#include <thread>

#include "devportal.h"
#include "fake_tools.h"
#include "platform/fs.h"
#include "portal/identity.h"
#include "portal/reports.h"

namespace kovo::portal {
namespace {

using devportal::Fault;
using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;
using Clock = std::chrono::steady_clock;

class PortalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto enrolled = enroll(portal_.baseUrl() + "/", portal_.createToken(), EnrollIdentity{"m-1", "host", "Linux", "6"});
    ASSERT_TRUE(enrolled.has_value()) << enrolled.error().message();
    config_ = *enrolled;
    portal_.clearRequestLog();
  }

  std::size_t requests(std::string_view action) const {
    std::size_t n = 0;
    for (const auto& e : portal_.requestLog()) n += e.action == action;
    return n;
  }

  TempDir state_, configDir_;
  ScopedEnv env_{"KOVO_RMM_CONFIG_DIR", configDir_.path()};
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  Config config_;
};

TEST_F(PortalClientTest, ReportUploadRetriesOnlyServerErrorsAndTransportFailures) {
  portal_.injectFault("patch_report", Fault{.status = 404}, 1);
  auto r = postReportJson(config_, "msp-agent.php", "patch_report", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "report HTTP 404");
  EXPECT_EQ(requests("patch_report"), 1u);

  portal_.clearRequestLog();
  portal_.injectFault("patch_report", Fault{.status = 503}, 1);
  EXPECT_TRUE(postReportJson(config_, "msp-agent.php", "patch_report", R"({"n":1})").has_value());
  EXPECT_EQ(requests("patch_report"), 2u);

  portal_.clearRequestLog();
  portal_.injectFault("patch_report", Fault{.dropConnection = true}, 2);
  EXPECT_TRUE(postReportJson(config_, "msp-agent.php", "patch_report", R"({"n":2})").has_value());
  EXPECT_EQ(requests("patch_report"), 3u);

  portal_.clearRequestLog();
  portal_.injectFault("patch_report", Fault{.status = 503}, 3);
  const auto start = Clock::now();
  r = postReportJson(config_, "msp-agent.php", "patch_report", "{}");
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "report HTTP 503");
  EXPECT_EQ(requests("patch_report"), 3u);
  EXPECT_GE(waited, std::chrono::milliseconds(5900)) << "2 s and 4 s between the attempts";

  const auto stored = portal_.reports("patch_report");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].body, R"({"n":1})");
}

TEST_F(PortalClientTest, PollIgnoresStatusButNotGarbage) {
  const auto queued = portal_.queueCommand(config_.AgentKey, "reboot", "").value();
  portal_.injectFault("poll", Fault{.status = 500, .keepBody = true}, 1);
  const auto cmds = pollCmds(config_);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].ID, queued.id);
  EXPECT_EQ(cmds[0].Sig, queued.sig);
  portal_.injectFault("poll", Fault{.rawBody = "not json"}, 1);
  EXPECT_TRUE(pollCmds(config_).empty());
  Config wrongSecret = config_;
  wrongSecret.AgentSecret = "nope";
  EXPECT_TRUE(pollCmds(wrongSecret).empty());
}

TEST_F(PortalClientTest, CheckinKeepsTheConfiguredIntervalAndTheFileWhenNothingChanged) {
  // Rewrite the file compactly: a save would write it indented again.
  const std::string compact = R"({"server":")" + config_.Server + R"(","agent_key":")" + config_.AgentKey +
                              R"(","agent_secret":")" + config_.AgentSecret + R"(","command_signing_key":")" +
                              config_.CommandSigningKey + R"(","asset_id":1,"checkin_interval":60})";
  ASSERT_TRUE(platform::writePrivateFileAtomic(configPath(), compact).has_value());
  ASSERT_TRUE(portal_.setCheckinInterval(config_.AgentKey, 0).has_value());
  config_.CheckinInterval = 77;
  auto reply = checkin(config_, HostSections{});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->interval, 77);
  EXPECT_EQ(platform::readFile(configPath()).value(), compact);

  const auto body = nlohmann::json::parse(portal_.lastCheckin(config_.AgentKey)->body);
  EXPECT_EQ(body["agent_version"], "1.26.0");
  for (const char* section : {"inventory", "monitoring", "security", "telemetry"}) EXPECT_TRUE(body.contains(section));

  // A 401 whose body claims success still refuses, and hands out nothing.
  ASSERT_TRUE(portal_.queueCommand(config_.AgentKey, "reboot", "").has_value());
  portal_.injectFault("checkin", Fault{.status = 401, .keepBody = true}, 1);
  reply = checkin(config_, HostSections{});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), "auth rejected (HTTP 401) \u2014 agent may be deregistered");
}

TEST_F(PortalClientTest, OffboardSendsNothingWithoutCredentials) {
  Config noSecret = config_;
  noSecret.AgentSecret.clear();
  offboard(&noSecret);
  offboard(nullptr);
  EXPECT_TRUE(portal_.requestLog().empty());
  offboard(&config_);
  EXPECT_EQ(requests("agent_offboard"), 1u);
  EXPECT_FALSE(checkin(config_, HostSections{}).has_value()) << "an offboarded agent is refused";
}

TEST_F(PortalClientTest, ResultsOfExactlyTheLimitArriveWhole) {
  const auto queued = portal_.queueCommand(config_.AgentKey, "reboot", "").value();
  reportResult(config_, queued.id, "done", 0, std::string(kResultLimitBytes, 'r'));
  reportResult(config_, queued.id, "failed", 3, std::string(kResultLimitBytes + 1, 'r'));
  const auto results = portal_.results(config_.AgentKey);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].result.size(), kResultLimitBytes);
  EXPECT_EQ(results[1].result, std::string(kResultLimitBytes, 'r') + "\u2026");
  EXPECT_EQ(results[1].exitCode, 3);
  EXPECT_EQ(results[1].status, "failed");
}

}  // namespace
}  // namespace kovo::portal
