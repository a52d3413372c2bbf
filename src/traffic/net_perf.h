// The network_perf command: latency and loss to the default gateway and to a
// public address (ping), the system resolver's time for a public name, and
// optionally throughput through a speed-test client and an iperf3 server.
// Every probe that fails degrades to neutral values; only the report upload
// can fail the command. All probes run one after another on the caller's
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "commands/dispatch.h"
#include "platform/net_routes.h"
#include "platform/env.h"

namespace kovo::traffic {

struct NetPerfSample {
  std::string gateway_ip;  // omitted when empty
  double gateway_latency_ms = 0;
  std::int64_t gateway_loss_pct = 0;
  double wan_latency_ms = 0;
  std::int64_t wan_loss_pct = 0;
  double dns_latency_ms = 0;
  double download_mbps = 0;  // the three throughputs are omitted when 0
  double upload_mbps = 0;
  double iperf_mbps = 0;
  std::string tool;  // "speedtest-cli", "iperf3" or empty (omitted)

  void writeJson(JsonWriter& w) const;
};

struct NetPerfReport {
  std::string machine_id;
  std::string hostname;
  NetPerfSample sample;
  std::int64_t duration_ms = 0;
  std::string scanned_at;  // start of the run, RFC 3339 UTC, whole seconds

  void writeJson(JsonWriter& w) const;
};

struct PingResult {
  std::int64_t lossPct = 100;
  double latencyMs = 0;
  bool operator==(const PingResult&) const = default;
};

struct SpeedtestResult {
  bool ok = false;
  double downloadMbps = 0;
  double uploadMbps = 0;
  bool operator==(const SpeedtestResult&) const = default;
};

struct IperfResult {
  bool ok = false;
  double mbps = 0;
  bool operator==(const IperfResult&) const = default;
};

struct IperfServer {
  std::string host;
  std::string port;
  bool operator==(const IperfServer&) const = default;
};

// --- readers of the tools' output (pure) -----------------------------------

// Loss from the first "<n>% loss" / "<n>% packet loss" (100 when there is
// none or n does not read); latency from the first min/avg/max summary, else
// the first Windows "Average = <n>ms" (0 when neither reads). Empty output is
// loss 100, latency 0.
PingResult parsePingOutput(std::string_view output);

// download.bandwidth and upload.bandwidth (bytes per second) in Mbit/s; ok
// when the output is a JSON object and one of the two is not 0.
SpeedtestResult parseSpeedtestOutput(std::string_view output);

// end.sum_received.bits_per_second in Mbit/s; ok when that is not 0.
IperfResult parseIperf3Output(std::string_view output);

// "host" or "host:port" split at the first colon after the first character;
// the port defaults to "5201".
IperfServer splitIperfServer(std::string_view server);

// --- probes ------------------------------------------------------------------

// ping -n <count, at least 1> -w 1500 <target>, 10 seconds at most.
PingResult pingProbe(const std::string& target, int count);

// Milliseconds the system resolver took (microsecond resolution); 0 when
// the name does not resolve.
double dnsProbe(const std::string& name);

// speedtest --format=json --accept-license --accept-gdpr, 90 seconds at most.
SpeedtestResult speedtestCLI();

// iperf3 -c <host> -p <port> -t 4 -J, 30 seconds at most.
IperfResult iperf3Probe(std::string_view server);

// --- the run -----------------------------------------------------------------

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// What a run probes and where it reads its switches; tests point these at
// loopback and their own names.
struct NetPerfSettings {
  std::string wanTarget = "8.8.8.8";
  std::string dnsName = "www.google.com";
  std::function<std::string()> gateway = platform::defaultGateway;
  EnvLookup env = platform::getEnv;  // KOVO_NETPERF_SPEEDTEST, KOVO_NETPERF_IPERF
};

NetPerfReport scanNetPerf(const NetPerfSettings& settings = {});

// "gateway 14ms (loss 20%) · wan ...": the command's output line.
std::string netPerfSummary(const NetPerfReport& report);

// The network_perf handler (the payload is ignored): runs scanNetPerf and
// uploads the report as "net_perf_report".
commands::Outcome doNetPerfScan(const commands::CommandContext& context,
                                const NetPerfSettings& settings = {});

}  // namespace kovo::traffic
