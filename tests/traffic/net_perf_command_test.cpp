// The network_perf command against the development portal on loopback:
// the upload, the summary and the upload failure. ping is a stand-in alone
// on PATH, so whatever gateway the machine has is never really pinged.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>

#include "devportal.h"
#include "fake_tools.h"
#include "hoststate/inventory.h"
#include "platform/net_routes.h"
#include "platform/child_process.h"
#include "portal/identity.h"
#include "tool_outputs.h"
#include "traffic/net_perf.h"

namespace kovo::traffic {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;
using Args = std::vector<std::string>;

Args pingArgs(const std::string& target) { return {"-n", "5", "-w", "1500", target}; }

std::uint16_t freeTcpPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A real iperf3 server on loopback, up once it says it listens.
class Iperf3Server {
 public:
  static constexpr const char* kProgram = "/usr/bin/iperf3";

  Iperf3Server() : port_(freeTcpPort()) {
    std::error_code ec;
    if (!std::filesystem::exists(kProgram, ec)) return;
    platform::ChildSpec launch;
    launch.program = kProgram;
    launch.args = {"-s", "-B", "127.0.0.1", "-p", std::to_string(port_), "--forceflush"};
    launch.onOutput = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      log_.append(text);
      changed_.notify_all();
    };
    auto child = platform::startChild(std::move(launch));
    if (!child) return;
    child_ = std::move(*child);
    std::unique_lock lock(mutex_);
    ready_ = changed_.wait_for(lock, std::chrono::seconds(10), [this] {
      return log_.find("Server listening on") != std::string::npos;
    });
  }
  ~Iperf3Server() {
    if (child_) {
      child_->kill();
      child_->wait();
    }
  }

  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<platform::ChildProcess> child_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool ready_ = false;
};

class NetPerfCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.install({"ping", "speedtest", "iperf3"});
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
    settings_.wanTarget = "127.0.0.1";
    settings_.dnsName = "localhost";
    settings_.env = [](std::string_view) { return std::nullopt; };
  }

  commands::Outcome run(std::string payload = "") {
    command_ = portal::Command{21, "network_perf", std::move(payload), ""};
    return doNetPerfScan(commands::CommandContext{config_, command_}, settings_);
  }

  FakeTools tools_{FakeTools::PathMode::kOnly};
  kovo::testing::TempDir state_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
  NetPerfSettings settings_;
};

TEST_F(NetPerfCommandTest, UploadsTheReportAndSumsItUpInOneLine) {
  settings_.gateway = [] { return std::string("127.0.0.2"); };
  settings_.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "KOVO_NETPERF_SPEEDTEST") return "1";
    return std::nullopt;
  };
  tools_.rule(
      {{"tool", "ping"}, {"args", pingArgs("127.0.0.2")}, {"stdout", samples::kPingWindows}});
  tools_.rule({{"tool", "ping"}, {"args", pingArgs("127.0.0.1")}, {"stdout", samples::kPingLinux}});
  tools_.rule({{"tool", "speedtest"}, {"stdout", samples::kSpeedtest}});

  // The payload is not read.
  const auto out = run("not json");
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);

  const auto reports = portal_.reports("net_perf_report");
  ASSERT_EQ(reports.size(), 1u);
  const std::string& body = reports[0].body;
  const json doc = json::parse(body);
  const std::int64_t duration = doc["duration_ms"].get<std::int64_t>();
  const double dns = doc["sample"]["dns_latency_ms"].get<double>();
  EXPECT_GT(dns, 0);
  // Keys in their order, as the portal receives them.
  const std::string head =
      R"({"machine_id":)" + json(hoststate::machineID()).dump() + R"(,"hostname":)" +
      json(hoststate::hostNames().Hostname).dump() +
      R"(,"sample":{"gateway_ip":"127.0.0.2","gateway_latency_ms":14,"gateway_loss_pct":20,)"
      R"("wan_latency_ms":10.4,"wan_loss_pct":0,"dns_latency_ms":)";
  EXPECT_TRUE(body.starts_with(head)) << body;
  EXPECT_NE(
      body.find(R"(,"download_mbps":100,"upload_mbps":20,"tool":"speedtest-cli"},"duration_ms":)" +
                std::to_string(duration) + R"(,"scanned_at":")"),
      std::string::npos)
      << body;

  const std::string dnsText = std::to_string(static_cast<long long>(std::nearbyint(dns)));
  EXPECT_EQ(out.output, "gateway 14ms (loss 20%) \xC2\xB7 wan 10ms (loss 0%) \xC2\xB7 dns " +
                            dnsText + "ms in " + std::to_string(duration) + "ms");
}

TEST_F(NetPerfCommandTest, TheMachinesOwnGatewayIsOnlyPingedThroughTheStandIn) {
  // The default gateway as the system has it (or none): the stand-in
  // answers nothing, so both probes read as all lost.
  const std::string gateway = platform::defaultGateway();
  const auto out = run();
  ASSERT_FALSE(out.error) << out.error->message();
  std::vector<Args> expected;
  if (!gateway.empty()) expected.push_back(pingArgs(gateway));
  expected.push_back(pingArgs("127.0.0.1"));
  std::vector<Args> got;
  for (const auto& c : tools_.calls()) {
    EXPECT_EQ(c.tool, "ping");
    got.push_back(c.args);
  }
  EXPECT_EQ(got, expected);

  const auto reports = portal_.reports("net_perf_report");
  ASSERT_EQ(reports.size(), 1u);
  const json sample = json::parse(reports[0].body)["sample"];
  EXPECT_EQ(sample.value("gateway_ip", ""), gateway);
  EXPECT_EQ(sample["gateway_loss_pct"], gateway.empty() ? 0 : 100);
  EXPECT_EQ(sample["wan_loss_pct"], 100);
  EXPECT_TRUE(std::regex_match(
      out.output,
      std::regex(std::string("gateway 0ms \\(loss ") + (gateway.empty() ? "0" : "100") +
                 "%\\) \xC2\xB7 wan 0ms \\(loss 100%\\) \xC2\xB7 dns \\d+ms in \\d+ms")))
      << out.output;
}

TEST_F(NetPerfCommandTest, AFailedUploadFailsTheCommand) {
  settings_.gateway = [] { return std::string(); };
  portal_.injectFault("net_perf_report", devportal::Fault{.status = 403});
  const auto out = run();
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_EQ(out.output, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "net perf scan ran but report upload failed: report HTTP 403");
  EXPECT_TRUE(portal_.reports("net_perf_report").empty());
}

TEST(NetPerfIperf3Test, ThroughputToARealServerOnLoopback) {
  std::error_code ec;
  if (!std::filesystem::exists(Iperf3Server::kProgram, ec))
    GTEST_SKIP() << "iperf3 is not on this machine";
  Iperf3Server server;
  ASSERT_TRUE(server.ready()) << server.log();
  // Only ping is a stand-in; iperf3 is the real client from PATH.
  FakeTools tools;
  tools.install({"ping"});

  kovo::testing::TempDir state;
  devportal::DevPortal portal{devportal::Options{.stateDir = state.path()}};
  ASSERT_TRUE(portal.start().has_value());
  auto config = portal::enroll(portal.baseUrl(), portal.createToken(), {});
  ASSERT_TRUE(config.has_value()) << config.error().message();

  NetPerfSettings settings;
  settings.wanTarget = "127.0.0.1";
  settings.dnsName = "localhost";
  settings.gateway = [] { return std::string(); };
  const std::string iperf = "127.0.0.1:" + std::to_string(server.port());
  settings.env = [iperf](std::string_view name) -> std::optional<std::string> {
    if (name == "KOVO_NETPERF_IPERF") return iperf;
    return std::nullopt;
  };
  const portal::Command command{22, "network_perf", "", ""};
  const auto out = doNetPerfScan(commands::CommandContext{*config, command}, settings);
  ASSERT_FALSE(out.error) << out.error->message();

  const auto reports = portal.reports("net_perf_report");
  ASSERT_EQ(reports.size(), 1u);
  const json doc = json::parse(reports[0].body);
  EXPECT_EQ(doc["sample"]["tool"], "iperf3") << reports[0].body << "\n" << server.log();
  EXPECT_GT(doc["sample"].value("iperf_mbps", 0.0), 1.0);
  // The 4-second test is part of the run.
  EXPECT_GE(doc["duration_ms"].get<std::int64_t>(), 4000);
  std::vector<Args> pings;
  for (const auto& c : tools.calls()) pings.push_back(c.args);
  EXPECT_EQ(pings, std::vector<Args>{pingArgs("127.0.0.1")});
}

}  // namespace
}  // namespace kovo::traffic
