// The probes and the run around them, with stand-ins for ping, speedtest and
// iperf3 (faketool, alone on PATH: no real ping can start) and the DNS probe
// on names the hosts file answers. Nothing leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <utility>

#include "base/time_format.h"
#include "fake_tools.h"
#include "hoststate/inventory.h"
#include "tool_outputs.h"
#include "traffic/net_perf.h"

namespace kovo::traffic {
namespace {

using kovo::testing::FakeTools;
using kovo::testing::ScopedEnv;
using nlohmann::json;
using Args = std::vector<std::string>;
using Call = std::pair<std::string, Args>;

std::vector<Call> toolCalls(const FakeTools& tools) {
  std::vector<Call> out;
  for (const auto& c : tools.calls()) out.emplace_back(c.tool, c.args);
  return out;
}

Args pingArgs(const std::string& target, const std::string& count = "5") {
  return {"-n", count, "-w", "1500", target};
}
const Args kSpeedtestArgs{"--format=json", "--accept-license", "--accept-gdpr"};
Args iperfArgs(const std::string& host, const std::string& port) {
  return {"-c", host, "-p", port, "-t", "4", "-J"};
}

EnvLookup envFrom(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class NetPerfProbeTest : public ::testing::Test {
 protected:
  NetPerfProbeTest() { tools_.install({"ping", "speedtest", "iperf3"}); }

  NetPerfSettings settings(std::string gateway, std::map<std::string, std::string> env = {}) {
    NetPerfSettings s;
    s.wanTarget = "127.0.0.1";
    s.dnsName = "localhost";
    s.gateway = [gateway = std::move(gateway)] { return gateway; };
    s.env = envFrom(std::move(env));
    return s;
  }
  void answer(const std::string& tool, const Args& args, const std::string& out, int delayMs = 0) {
    tools_.rule({{"tool", tool}, {"args", args}, {"stdout", out}, {"delay_ms", delayMs}});
  }

  FakeTools tools_{FakeTools::PathMode::kOnly};
};

TEST_F(NetPerfProbeTest, PingRunsWithTheCountAndReplyLimitAndReadsItsOutput) {
  answer("ping", pingArgs("127.0.0.1"), samples::kPingWindows);
  answer("ping", pingArgs("127.0.0.2", "1"), samples::kPingLinux);
  EXPECT_EQ(pingProbe("127.0.0.1", 5), (PingResult{20, 14}));
  // A count below 1 is 1.
  EXPECT_EQ(pingProbe("127.0.0.2", 0), (PingResult{0, 10.4}));
  EXPECT_EQ(pingProbe("127.0.0.2", -3), (PingResult{0, 10.4}));
  // No answer (the fake exits 99 without output) reads as all lost.
  EXPECT_EQ(pingProbe("127.0.0.3", 2), (PingResult{100, 0}));
  EXPECT_EQ(toolCalls(tools_), (std::vector<Call>{{"ping", pingArgs("127.0.0.1")},
                                                  {"ping", pingArgs("127.0.0.2", "1")},
                                                  {"ping", pingArgs("127.0.0.2", "1")},
                                                  {"ping", pingArgs("127.0.0.3", "2")}}));
}

TEST_F(NetPerfProbeTest, MissingToolsDegradeToNeutralValues) {
  FakeTools none(FakeTools::PathMode::kOnly);  // nothing installed: no ping, speedtest or iperf3
  EXPECT_EQ(pingProbe("127.0.0.1", 5), (PingResult{100, 0}));
  EXPECT_EQ(speedtestCLI(), (SpeedtestResult{}));
  EXPECT_EQ(iperf3Probe("127.0.0.1"), (IperfResult{}));
  EXPECT_TRUE(none.calls().empty());
}

TEST_F(NetPerfProbeTest, SpeedtestAndIperf3RunWithTheirArguments) {
  answer("speedtest", kSpeedtestArgs, samples::kSpeedtest);
  answer("iperf3", iperfArgs("iperf.test", "5202"), samples::kIperf3);
  answer("iperf3", iperfArgs("iperf.test", "5201"), samples::kIperf3Refused);
  EXPECT_EQ(speedtestCLI(), (SpeedtestResult{true, 100, 20}));
  const IperfResult ok = iperf3Probe("iperf.test:5202");
  EXPECT_TRUE(ok.ok);
  EXPECT_DOUBLE_EQ(ok.mbps, 941.5278085);
  EXPECT_EQ(iperf3Probe("iperf.test"), (IperfResult{}));
  EXPECT_EQ(iperf3Probe(":5202"), (IperfResult{}));
  EXPECT_EQ(toolCalls(tools_), (std::vector<Call>{{"speedtest", kSpeedtestArgs},
                                                  {"iperf3", iperfArgs("iperf.test", "5202")},
                                                  {"iperf3", iperfArgs("iperf.test", "5201")},
                                                  {"iperf3", iperfArgs(":5202", "5201")}}));
}

TEST_F(NetPerfProbeTest, DnsProbeTimesTheSystemResolver) {
  const double ms = dnsProbe("localhost");
  EXPECT_GT(ms, 0);
  EXPECT_LT(ms, 10'000);
  // Whole microseconds.
  EXPECT_NEAR(ms * 1000, std::round(ms * 1000), 1e-6) << ms;
  // A name the resolver refuses without asking anyone.
  EXPECT_EQ(dnsProbe(""), 0);
}

TEST_F(NetPerfProbeTest, ScanPingsTheGatewayAndTheWanTargetThenResolves) {
  // A slow gateway ping puts the end of the run two seconds past its start.
  answer("ping", pingArgs("127.0.0.2"), samples::kPingWindows, 2100);
  answer("ping", pingArgs("127.0.0.1"), samples::kPingLinux);
  const auto before = std::chrono::system_clock::now();
  const NetPerfReport report = scanNetPerf(settings("127.0.0.2"));
  const auto after = std::chrono::system_clock::now();

  EXPECT_EQ(toolCalls(tools_),
            (std::vector<Call>{{"ping", pingArgs("127.0.0.2")}, {"ping", pingArgs("127.0.0.1")}}));
  const NetPerfSample& s = report.sample;
  EXPECT_EQ(s.gateway_ip, "127.0.0.2");
  EXPECT_EQ(s.gateway_loss_pct, 20);
  EXPECT_DOUBLE_EQ(s.gateway_latency_ms, 14);
  EXPECT_EQ(s.wan_loss_pct, 0);
  EXPECT_DOUBLE_EQ(s.wan_latency_ms, 10.4);
  EXPECT_GT(s.dns_latency_ms, 0);
  EXPECT_EQ(s.download_mbps, 0);
  EXPECT_EQ(s.iperf_mbps, 0);
  EXPECT_EQ(s.tool, "");
  // The whole run, the slow ping included.
  EXPECT_GE(report.duration_ms, 2100);
  EXPECT_LT(report.duration_ms, 60'000);
  EXPECT_EQ(report.machine_id, hoststate::machineID());
  EXPECT_EQ(report.hostname, hoststate::hostNames().Hostname);
  ASSERT_TRUE(std::regex_match(report.scanned_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << report.scanned_at;
  // The start of the run, in whole seconds.
  const auto floorSecond = [](std::chrono::system_clock::time_point t) {
    return formatRfc3339Utc(std::chrono::floor<std::chrono::seconds>(t));
  };
  EXPECT_GE(report.scanned_at, floorSecond(before));
  EXPECT_LE(report.scanned_at, floorSecond(before + std::chrono::seconds(1)));
  EXPECT_LT(report.scanned_at, floorSecond(after));
}

TEST_F(NetPerfProbeTest, NoGatewayMeansNoGatewayPingAndZeroLoss) {
  answer("ping", pingArgs("127.0.0.1"), samples::kPingWindowsAllLost);
  const NetPerfReport report = scanNetPerf(settings(""));
  EXPECT_EQ(toolCalls(tools_), (std::vector<Call>{{"ping", pingArgs("127.0.0.1")}}));
  EXPECT_EQ(report.sample.gateway_loss_pct, 0);
  EXPECT_EQ(report.sample.gateway_latency_ms, 0);
  EXPECT_EQ(report.sample.wan_loss_pct, 100);
  const json doc = json::parse(toJson(report.sample));
  EXPECT_FALSE(doc.contains("gateway_ip"));
  EXPECT_TRUE(netPerfSummary(report).starts_with(
      "gateway 0ms (loss 0%) \xC2\xB7 wan 0ms (loss 100%) \xC2\xB7 dns "))
      << netPerfSummary(report);
}

TEST_F(NetPerfProbeTest, ThroughputToolsRunOnlyWhenSwitchedOnAndSpeedtestNamesTheTool) {
  answer("ping", pingArgs("127.0.0.1"), samples::kPingLinux);
  answer("speedtest", kSpeedtestArgs, samples::kSpeedtest);
  answer("iperf3", iperfArgs("iperf.test", "5201"), samples::kIperf3);
  answer("iperf3", iperfArgs("iperf.test", "5202"), samples::kIperf3Refused);
  answer("iperf3", iperfArgs(":5202", "5201"), samples::kIperf3);

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<Call> throughputCalls;
    double download, upload, iperf;
    const char* tool;
  };
  const Case cases[] = {
      {"neither", {}, {}, 0, 0, 0, ""},
      {"both empty", {{"KOVO_NETPERF_SPEEDTEST", ""}, {"KOVO_NETPERF_IPERF", ""}}, {}, 0, 0, 0, ""},
      {"speedtest yes", {{"KOVO_NETPERF_SPEEDTEST", "yes"}}, {}, 0, 0, 0, ""},
      {"speedtest true", {{"KOVO_NETPERF_SPEEDTEST", "true"}}, {}, 0, 0, 0, ""},
      {"speedtest 1 with a blank", {{"KOVO_NETPERF_SPEEDTEST", "1 "}}, {}, 0, 0, 0, ""},
      {"speedtest",
       {{"KOVO_NETPERF_SPEEDTEST", "1"}},
       {{"speedtest", kSpeedtestArgs}},
       100,
       20,
       0,
       "speedtest-cli"},
      {"iperf host alone",
       {{"KOVO_NETPERF_IPERF", "iperf.test"}},
       {{"iperf3", iperfArgs("iperf.test", "5201")}},
       0,
       0,
       941.5278085,
       "iperf3"},
      {"iperf host and port, refused",
       {{"KOVO_NETPERF_IPERF", "iperf.test:5202"}},
       {{"iperf3", iperfArgs("iperf.test", "5202")}},
       0,
       0,
       0,
       ""},
      {"iperf colon first is all host",
       {{"KOVO_NETPERF_IPERF", ":5202"}},
       {{"iperf3", iperfArgs(":5202", "5201")}},
       0,
       0,
       941.5278085,
       "iperf3"},
      {"both succeed: speedtest stays the tool",
       {{"KOVO_NETPERF_SPEEDTEST", "1"}, {"KOVO_NETPERF_IPERF", "iperf.test"}},
       {{"speedtest", kSpeedtestArgs}, {"iperf3", iperfArgs("iperf.test", "5201")}},
       100,
       20,
       941.5278085,
       "speedtest-cli"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NetPerfReport report = scanNetPerf(settings("", c.env));
    const auto calls = toolCalls(tools_);
    std::vector<Call> expected{{"ping", pingArgs("127.0.0.1")}};
    expected.insert(expected.end(), c.throughputCalls.begin(), c.throughputCalls.end());
    ASSERT_GE(calls.size(), seen);
    EXPECT_EQ(std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(seen), calls.end()),
              expected);
    seen = calls.size();
    EXPECT_DOUBLE_EQ(report.sample.download_mbps, c.download);
    EXPECT_DOUBLE_EQ(report.sample.upload_mbps, c.upload);
    EXPECT_DOUBLE_EQ(report.sample.iperf_mbps, c.iperf);
    EXPECT_EQ(report.sample.tool, c.tool);
  }
}

TEST_F(NetPerfProbeTest, AFailedSpeedtestLeavesTheToolToIperf3) {
  answer("ping", pingArgs("127.0.0.1"), samples::kPingLinux);
  answer("speedtest", kSpeedtestArgs, R"({"type":"log","level":"error","message":"Cannot read"})");
  answer("iperf3", iperfArgs("127.0.0.1", "5201"), samples::kIperf3);
  const NetPerfReport report = scanNetPerf(
      settings("", {{"KOVO_NETPERF_SPEEDTEST", "1"}, {"KOVO_NETPERF_IPERF", "127.0.0.1"}}));
  EXPECT_EQ(report.sample.tool, "iperf3");
  const json doc = json::parse(toJson(report.sample));
  EXPECT_FALSE(doc.contains("download_mbps"));
  EXPECT_FALSE(doc.contains("upload_mbps"));
  EXPECT_DOUBLE_EQ(doc["iperf_mbps"].get<double>(), 941.5278085);
}

TEST_F(NetPerfProbeTest, TheSwitchesAreReadFromTheEnvironmentAtEveryRun) {
  answer("ping", pingArgs("127.0.0.1"), samples::kPingLinux);
  answer("iperf3", iperfArgs("127.0.0.1", "5201"), samples::kIperf3);
  NetPerfSettings s = settings("");
  s.env = platform::getEnv;
  {
    ScopedEnv speed("KOVO_NETPERF_SPEEDTEST", std::nullopt);
    ScopedEnv iperf("KOVO_NETPERF_IPERF", "127.0.0.1");
    EXPECT_EQ(scanNetPerf(s).sample.tool, "iperf3");
  }
  ScopedEnv speed("KOVO_NETPERF_SPEEDTEST", std::nullopt);
  ScopedEnv iperf("KOVO_NETPERF_IPERF", std::nullopt);
  EXPECT_EQ(scanNetPerf(s).sample.tool, "");
  EXPECT_EQ(toolCalls(tools_), (std::vector<Call>{{"ping", pingArgs("127.0.0.1")},
                                                  {"iperf3", iperfArgs("127.0.0.1", "5201")},
                                                  {"ping", pingArgs("127.0.0.1")}}));
}

}  // namespace
}  // namespace kovo::traffic
