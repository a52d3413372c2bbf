#include "traffic/net_perf.h"

#include <asio.hpp>
#include <charconv>
#include <chrono>
#include <system_error>

#include "base/json_parse.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "hoststate/inventory.h"
#include "portal/client.h"
#include "portal/reports.h"

namespace kovo::traffic {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kPingTimeout{10'000};
constexpr milliseconds kSpeedtestTimeout{90'000};
constexpr milliseconds kIperfTimeout{30'000};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isDigitOrDot(char c) { return isDigit(c) || c == '.'; }
// The blanks of the Perl class \s as RE2 has it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

template <class Pred>
std::size_t skipWhile(std::string_view text, std::size_t i, Pred pred) {
  while (i < text.size() && pred(text[i])) ++i;
  return i;
}

// The matchers below find what "(\d+)% (?:packet )?loss",
// "min/avg/max(?:/mdev)?\s*=\s*[\d.]+/([\d.]+)" and "Average\s*=\s*(\d+)ms"
// find first, walking forward only: each pattern starts with a literal that
// none of its character classes contain, so the scan from one candidate never
// passes the next, and every class run is followed by a character outside
// it, so the longest run is the only one that can match.

std::optional<std::string_view> lossCapture(std::string_view text) {
  for (std::size_t pct = text.find("% "); pct != std::string_view::npos;
       pct = text.find("% ", pct + 1)) {
    std::size_t start = pct;
    while (start > 0 && isDigit(text[start - 1])) --start;
    if (start == pct) continue;
    const std::string_view rest = text.substr(pct + 2);
    if (rest.starts_with("loss") || rest.starts_with("packet loss"))
      return text.substr(start, pct - start);
  }
  return std::nullopt;
}

std::optional<std::string_view> summaryAverageCapture(std::string_view text) {
  constexpr std::string_view kHead = "min/avg/max";
  for (std::size_t at = text.find(kHead); at != std::string_view::npos;
       at = text.find(kHead, at + 1)) {
    std::size_t i = at + kHead.size();
    if (text.substr(i).starts_with("/mdev")) i += 5;
    i = skipWhile(text, i, isBlank);
    if (i >= text.size() || text[i] != '=') continue;
    i = skipWhile(text, i + 1, isBlank);
    const std::size_t minEnd = skipWhile(text, i, isDigitOrDot);
    if (minEnd == i || minEnd >= text.size() || text[minEnd] != '/') continue;
    const std::size_t avgEnd = skipWhile(text, minEnd + 1, isDigitOrDot);
    if (avgEnd == minEnd + 1) continue;
    return text.substr(minEnd + 1, avgEnd - minEnd - 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> windowsAverageCapture(std::string_view text) {
  constexpr std::string_view kHead = "Average";
  for (std::size_t at = text.find(kHead); at != std::string_view::npos;
       at = text.find(kHead, at + 1)) {
    std::size_t i = skipWhile(text, at + kHead.size(), isBlank);
    if (i >= text.size() || text[i] != '=') continue;
    i = skipWhile(text, i + 1, isBlank);
    const std::size_t end = skipWhile(text, i, isDigit);
    if (end == i || !text.substr(end).starts_with("ms")) continue;
    return text.substr(i, end - i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> readInt(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<double> readFloat(std::string_view text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return d;
}

// object[outer][inner] as a number; 0 when any step is absent or not of
// the expected kind.
double nestedNumber(const nlohmann::json& object, const char* outer, const char* inner) {
  const auto o = object.find(outer);
  if (o == object.end() || !o->is_object()) return 0;
  const auto i = o->find(inner);
  if (i == o->end() || !i->is_number()) return 0;
  return i->get<double>();
}

std::string wholeNumber(double d) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

void NetPerfSample::writeJson(JsonWriter& w) const {
  w.beginObject();
  if (!gateway_ip.empty()) w.field("gateway_ip", gateway_ip);
  w.field("gateway_latency_ms", gateway_latency_ms)
      .field("gateway_loss_pct", gateway_loss_pct)
      .field("wan_latency_ms", wan_latency_ms)
      .field("wan_loss_pct", wan_loss_pct)
      .field("dns_latency_ms", dns_latency_ms);
  if (download_mbps != 0) w.field("download_mbps", download_mbps);
  if (upload_mbps != 0) w.field("upload_mbps", upload_mbps);
  if (iperf_mbps != 0) w.field("iperf_mbps", iperf_mbps);
  if (!tool.empty()) w.field("tool", tool);
  w.endObject();
}

void NetPerfReport::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("machine_id", machine_id)
      .field("hostname", hostname)
      .field("sample", sample)
      .field("duration_ms", duration_ms)
      .field("scanned_at", scanned_at)
      .endObject();
}

PingResult parsePingOutput(std::string_view output) {
  PingResult r;
  if (output.empty()) return r;
  if (const auto loss = lossCapture(output)) r.lossPct = readInt(*loss).value_or(100);
  if (const auto avg = summaryAverageCapture(output)) {
    r.latencyMs = readFloat(*avg).value_or(0);
  } else if (const auto win = windowsAverageCapture(output)) {
    r.latencyMs = readFloat(*win).value_or(0);
  }
  return r;
}

SpeedtestResult parseSpeedtestOutput(std::string_view output) {
  SpeedtestResult r;
  if (output.empty()) return r;
  const auto doc = parseJson(output);
  if (!doc || !doc->is_object()) return r;
  r.downloadMbps = nestedNumber(*doc, "download", "bandwidth") * 8 / 1'000'000;
  r.uploadMbps = nestedNumber(*doc, "upload", "bandwidth") * 8 / 1'000'000;
  r.ok = r.downloadMbps != 0 || r.uploadMbps != 0;
  return r;
}

IperfResult parseIperf3Output(std::string_view output) {
  IperfResult r;
  if (output.empty()) return r;
  const auto doc = parseJson(output);
  if (!doc || !doc->is_object()) return r;
  const auto end = doc->find("end");
  if (end != doc->end() && end->is_object())
    r.mbps = nestedNumber(*end, "sum_received", "bits_per_second") / 1'000'000;
  r.ok = r.mbps != 0;
  return r;
}

IperfServer splitIperfServer(std::string_view server) {
  const std::size_t colon = server.find(':');
  if (colon == std::string_view::npos || colon == 0) return {std::string(server), "5201"};
  return {std::string(server.substr(0, colon)), std::string(server.substr(colon + 1))};
}

PingResult pingProbe(const std::string& target, int count) {
  if (count < 1) count = 1;
  return parsePingOutput(
      commands::runCmd(kPingTimeout, "ping", {"-n", std::to_string(count), "-w", "1500", target}));
}

double dnsProbe(const std::string& name) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  const auto start = Clock::now();
  const auto found = resolver.resolve(name, "", asio::ip::resolver_base::flags(), ec);
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  if (ec || found.empty()) return 0;
  return static_cast<double>(elapsed.count()) / 1000;
}

SpeedtestResult speedtestCLI() {
  return parseSpeedtestOutput(commands::runCmd(
      kSpeedtestTimeout, "speedtest", {"--format=json", "--accept-license", "--accept-gdpr"}));
}

IperfResult iperf3Probe(std::string_view server) {
  const IperfServer s = splitIperfServer(server);
  return parseIperf3Output(
      commands::runCmd(kIperfTimeout, "iperf3", {"-c", s.host, "-p", s.port, "-t", "4", "-J"}));
}

NetPerfReport scanNetPerf(const NetPerfSettings& settings) {
  const auto start = Clock::now();
  NetPerfReport report;
  report.scanned_at = formatRfc3339Utc(std::chrono::system_clock::now());
  report.machine_id = hoststate::machineID();
  report.hostname = hoststate::hostNames().Hostname;

  NetPerfSample& s = report.sample;
  s.gateway_ip = settings.gateway();
  if (!s.gateway_ip.empty()) {
    const PingResult gw = pingProbe(s.gateway_ip, 5);
    s.gateway_loss_pct = gw.lossPct;
    s.gateway_latency_ms = gw.latencyMs;
  }
  const PingResult wan = pingProbe(settings.wanTarget, 5);
  s.wan_loss_pct = wan.lossPct;
  s.wan_latency_ms = wan.latencyMs;
  s.dns_latency_ms = dnsProbe(settings.dnsName);

  if (settings.env("KOVO_NETPERF_SPEEDTEST").value_or("") == "1") {
    if (const SpeedtestResult st = speedtestCLI(); st.ok) {
      s.download_mbps = st.downloadMbps;
      s.upload_mbps = st.uploadMbps;
      s.tool = "speedtest-cli";
    }
  }
  if (const std::string server = settings.env("KOVO_NETPERF_IPERF").value_or(""); !server.empty()) {
    if (const IperfResult ip = iperf3Probe(server); ip.ok) {
      s.iperf_mbps = ip.mbps;
      if (s.tool.empty()) s.tool = "iperf3";
    }
  }
  report.duration_ms = elapsedMs(start);
  return report;
}

std::string netPerfSummary(const NetPerfReport& report) {
  constexpr std::string_view kDot = " \u00B7 ";
  const NetPerfSample& s = report.sample;
  std::string out = "gateway " + wholeNumber(s.gateway_latency_ms) + "ms (loss " +
                    std::to_string(s.gateway_loss_pct) + "%)";
  out.append(kDot).append("wan " + wholeNumber(s.wan_latency_ms) + "ms (loss " +
                          std::to_string(s.wan_loss_pct) + "%)");
  out.append(kDot).append("dns " + wholeNumber(s.dns_latency_ms) + "ms in " +
                          std::to_string(report.duration_ms) + "ms");
  return out;
}

commands::Outcome doNetPerfScan(const commands::CommandContext& context,
                                const NetPerfSettings& settings) {
  const NetPerfReport report = scanNetPerf(settings);
  if (auto posted =
          portal::postReportFile(context.config, portal::kAgentEndpoint, "net_perf_report", report);
      !posted) {
    return {"", -1, wrap("net perf scan ran but report upload failed", posted.error())};
  }
  return {netPerfSummary(report), 0, std::nullopt};
}

}  // namespace kovo::traffic
