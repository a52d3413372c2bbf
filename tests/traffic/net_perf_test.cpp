// The network_perf readers of tool output, the report records and the
// summary line: pure functions over captured text.
#include "traffic/net_perf.h"

#include <gtest/gtest.h>

#include <string>

#include "tool_outputs.h"

namespace kovo::traffic {
namespace {

namespace s = samples;

struct PingCase {
  const char* name;
  std::string output;
  PingResult want;
};

TEST(PingOutputTest, LossAndAverageFromTheSummaryLines) {
  const PingCase cases[] = {
      {"windows", s::kPingWindows, {20, 14}},
      {"linux iputils", s::kPingLinux, {0, 10.4}},
      {"busybox min/avg/max", s::kPingBusybox, {20, 0.093}},
      // The summary form with stddev is not min/avg/max(/mdev); the loss
      // pattern takes the digits right before "%" of "33.3%".
      {"macos stddev", s::kPingMacOS, {3, 0}},
      {"empty", "", {100, 0}},
      {"german", s::kPingWindowsGerman, {100, 0}},
      {"french", s::kPingWindowsFrench, {100, 0}},
      {"all lost, no times", s::kPingWindowsAllLost, {100, 0}},
      {"unreachable replies", s::kPingWindowsUnreachable, {0, 0}},
      {"unknown host", "ping: unknown host nowhere\n", {100, 0}},
      {"blank only", "\r\n", {100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PingResult got = parsePingOutput(c.output);
    EXPECT_EQ(got.lossPct, c.want.lossPct);
    EXPECT_DOUBLE_EQ(got.latencyMs, c.want.latencyMs);
  }
}

TEST(PingOutputTest, FirstMatchAnywhereAndTheEdgesOfEachPattern) {
  const PingCase cases[] = {
      {"first loss counts", "3% loss then 7% packet loss", {3, 0}},
      {"a percent without digits is passed over", "x% loss, 8% loss", {8, 0}},
      {"no blank before loss", "5%loss", {100, 0}},
      {"other word after packet", "5% packet lost; 6% loss", {6, 0}},
      {"leading zeros", "007% loss", {7, 0}},
      {"too large to read", "99999999999999999999% loss", {100, 0}},
      {"loss inside a line", "Lost = 2 (40% loss), Average = 3ms", {40, 3}},
      {"blanks around =", "min/avg/max\t=\r\n 1.5/2.25/3", {100, 2.25}},
      {"no blanks", "min/avg/max/mdev=1/2/3/0", {100, 2}},
      {"average of a bare dot run", "min/avg/max = ./.5/1", {100, 0.5}},
      {"unreadable average stops there", "min/avg/max = 1/1.2.3/4 ms\nAverage = 14ms", {100, 0}},
      {"summary beats windows form", "Average = 14ms\nmin/avg/max = 1/2/3", {100, 2}},
      {"broken summary falls to windows form", "min/avg/max = 1 ms\nAverage = 14ms", {100, 14}},
      {"later summary when the first is cut", "min/avg/max = \nmin/avg/max = 4/5/6", {100, 5}},
      {"windows form needs ms right after", "Average = 14 ms", {100, 0}},
      {"windows form without blanks", "Average=14ms", {100, 14}},
      {"windows form is case-sensitive", "average = 14ms", {100, 0}},
      {"second windows average", "Average = ms, Average = 9ms", {100, 9}},
      {"mdev needs its slash", "min/avg/maxmdev = 1/2/3", {100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PingResult got = parsePingOutput(c.output);
    EXPECT_EQ(got.lossPct, c.want.lossPct);
    EXPECT_DOUBLE_EQ(got.latencyMs, c.want.latencyMs);
  }
}

TEST(PingOutputTest, LongOutputIsReadInOnePass) {
  // Near-misses of every pattern, repeated: each candidate is given up at
  // once, so this stays quick however long the text grows.
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "1% min/avg/max = 1.1.1 Average = 12 ";
  text += "5% loss min/avg/max = 1/2/3";
  EXPECT_EQ(parsePingOutput(text), (PingResult{5, 2}));
}

struct SpeedtestCase {
  const char* name;
  std::string output;
  SpeedtestResult want;
};

TEST(SpeedtestOutputTest, BandwidthsInMegabitsWhenEitherIsThere) {
  const SpeedtestCase cases[] = {
      {"ookla result", s::kSpeedtest, {true, 100, 20}},
      {"download only", R"({"download":{"bandwidth":625000}})", {true, 5, 0}},
      {"upload only", R"({"upload":{"bandwidth":1.5e6}})", {true, 0, 12}},
      {"both zero", R"({"download":{"bandwidth":0},"upload":{"bandwidth":0}})", {false, 0, 0}},
      {"no bandwidths",
       R"({"type":"log","level":"error","message":"Configuration - No servers defined"})",
       {false, 0, 0}},
      {"bandwidth of another type",
       R"({"download":{"bandwidth":"fast"},"upload":{"bandwidth":2500000}})",
       {true, 0, 20}},
      {"section of another type", R"({"download":12500000})", {false, 0, 0}},
      {"array", R"([{"download":{"bandwidth":12500000}}])", {false, 0, 0}},
      {"not json", "Speedtest by Ookla\n\n     Server: Example\n", {false, 0, 0}},
      {"cut short", R"({"download":{"bandwidth":125)", {false, 0, 0}},
      {"empty", "", {false, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeedtestResult got = parseSpeedtestOutput(c.output);
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_DOUBLE_EQ(got.downloadMbps, c.want.downloadMbps);
    EXPECT_DOUBLE_EQ(got.uploadMbps, c.want.uploadMbps);
  }
}

struct IperfCase {
  const char* name;
  std::string output;
  IperfResult want;
};

TEST(Iperf3OutputTest, ReceivedBitsPerSecondInMegabits) {
  const IperfCase cases[] = {
      {"client result", s::kIperf3, {true, 941.5278085}},
      {"connection refused", s::kIperf3Refused, {false, 0}},
      {"zero", R"({"end":{"sum_received":{"bits_per_second":0}}})", {false, 0}},
      {"sent only", R"({"end":{"sum_sent":{"bits_per_second":942669824}}})", {false, 0}},
      {"end of another type", R"({"end":[1]})", {false, 0}},
      {"not an object", "[]", {false, 0}},
      {"cut short", R"({"end":{"sum_received":{"bits_per_second":9415)", {false, 0}},
      {"text", "iperf3: error - unable to connect to server\n", {false, 0}},
      {"empty", "", {false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IperfResult got = parseIperf3Output(c.output);
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_DOUBLE_EQ(got.mbps, c.want.mbps);
  }
}

TEST(IperfServerTest, HostAndPortSplitAtTheFirstColonAfterTheFirstCharacter) {
  const struct {
    const char* text;
    IperfServer want;
  } cases[] = {
      {"iperf.lan", {"iperf.lan", "5201"}},
      {"iperf.lan:5202", {"iperf.lan", "5202"}},
      {":5202", {":5202", "5201"}},
      {"::1", {"::1", "5201"}},
      {"10.0.0.5:", {"10.0.0.5", ""}},
      {"a:b:c", {"a", "b:c"}},
      {"x", {"x", "5201"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitIperfServer(c.text), c.want) << c.text;
  }
}

TEST(NetPerfRecordTest, KeysInOrderWithTheOptionalOnesLeftOutWhenEmpty) {
  NetPerfSample sample;
  sample.wan_loss_pct = 100;
  EXPECT_EQ(
      toJson(sample),
      R"({"gateway_latency_ms":0,"gateway_loss_pct":0,"wan_latency_ms":0,"wan_loss_pct":100,"dns_latency_ms":0})");

  sample = NetPerfSample{"192.168.1.1", 14, 20, 10.4, 0, 23.456, 100, 20, 941.5, "speedtest-cli"};
  EXPECT_EQ(
      toJson(sample),
      R"({"gateway_ip":"192.168.1.1","gateway_latency_ms":14,"gateway_loss_pct":20,"wan_latency_ms":10.4,)"
      R"("wan_loss_pct":0,"dns_latency_ms":23.456,"download_mbps":100,"upload_mbps":20,"iperf_mbps":941.5,)"
      R"("tool":"speedtest-cli"})");

  // Each optional key on its own.
  NetPerfSample iperfOnly;
  iperfOnly.iperf_mbps = 0.5;
  iperfOnly.tool = "iperf3";
  EXPECT_EQ(
      toJson(iperfOnly),
      R"({"gateway_latency_ms":0,"gateway_loss_pct":0,"wan_latency_ms":0,"wan_loss_pct":0,"dns_latency_ms":0,)"
      R"("iperf_mbps":0.5,"tool":"iperf3"})");
  NetPerfSample uploadOnly;
  uploadOnly.upload_mbps = 3;
  EXPECT_EQ(
      toJson(uploadOnly),
      R"({"gateway_latency_ms":0,"gateway_loss_pct":0,"wan_latency_ms":0,"wan_loss_pct":0,"dns_latency_ms":0,)"
      R"("upload_mbps":3})");

  // The report keeps every key, empty texts included.
  NetPerfReport report;
  report.sample.wan_loss_pct = 100;
  report.duration_ms = 5123;
  report.scanned_at = "2026-03-02T10:15:40Z";
  EXPECT_EQ(
      toJson(report),
      R"({"machine_id":"","hostname":"","sample":{"gateway_latency_ms":0,"gateway_loss_pct":0,)"
      R"("wan_latency_ms":0,"wan_loss_pct":100,"dns_latency_ms":0},"duration_ms":5123,)"
      R"("scanned_at":"2026-03-02T10:15:40Z"})");
}

TEST(NetPerfSummaryTest, OneLineWithMiddleDotsAndWholeNumbers) {
  NetPerfReport report;
  report.sample =
      NetPerfSample{"192.168.1.1", 14.5, 20, 10.4, 0, 23.456, 100, 20, 0, "speedtest-cli"};
  report.duration_ms = 5123;
  EXPECT_EQ(netPerfSummary(report),
            "gateway 14ms (loss 20%) \xC2\xB7 wan 10ms (loss 0%) \xC2\xB7 dns 23ms in 5123ms");

  // Halves go to the even neighbour; everything else to the nearest.
  const struct {
    double value;
    const char* text;
  } rounding[] = {{0, "0"},      {0.5, "0"},  {1.5, "2"},    {2.5, "2"},
                  {0.4999, "0"}, {9.5, "10"}, {99.9, "100"}, {1234.5678, "1235"}};
  for (const auto& r : rounding) {
    NetPerfReport one;
    one.sample.gateway_latency_ms = r.value;
    one.sample.wan_latency_ms = r.value;
    one.sample.dns_latency_ms = r.value;
    one.sample.wan_loss_pct = 100;
    one.duration_ms = 7;
    const std::string n = r.text;
    EXPECT_EQ(netPerfSummary(one), "gateway " + n + "ms (loss 0%) \xC2\xB7 wan " + n +
                                       "ms (loss 100%) \xC2\xB7 dns " + n + "ms in 7ms")
        << r.value;
  }
}

}  // namespace
}  // namespace kovo::traffic
