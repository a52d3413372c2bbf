#include "scans/config_scan.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size()))
    ++n;
  return n;
}

std::string powershell(std::chrono::milliseconds limit, std::string_view script) {
  return commands::runCmd(limit, "powershell",
                          {"-NoProfile", "-NonInteractive", "-Command", std::string(script)});
}

}  // namespace

const std::string_view kAutoServicesScript =
    "Get-CimInstance Win32_Service -Filter \"StartMode='Auto'\" -ErrorAction SilentlyContinue | "
    "ForEach-Object {$_.Name}";
const std::string_view kLocalAdminsScript =
    "Get-LocalGroupMember -Group Administrators -ErrorAction SilentlyContinue | ForEach-Object "
    "{$_.Name}";
const std::string_view kOsVersionScript = "(Get-CimInstance Win32_OperatingSystem).Version";

void ConfigSnapshot::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os_version").value(os_version);
  w.key("firewall").value(firewall);
  listOrNull(w, "services", services);
  listOrNull(w, "local_admins", local_admins);
  w.endObject();
}

void ConfigReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os").value(os);
  w.key("snapshot").value(snapshot);
  w.key("duration_ms").value(duration_ms);
  w.endObject();
}

std::string firewallState(std::string_view netshOutput) {
  if (netshOutput.empty()) return "unknown";
  std::string upper(netshOutput);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
  });
  return occurrences(upper, "STATE") == 0 || occurrences(upper, "OFF") > 0 ? "off" : "on";
}

void configWindows(ConfigSnapshot& snapshot) {
  const std::string netsh =
      commands::runCmd(6s, "netsh", {"advfirewall", "show", "allprofiles", "state"});
  if (!netsh.empty()) snapshot.firewall = firewallState(netsh);
  snapshot.services = splitLines(powershell(10s, kAutoServicesScript));
  snapshot.local_admins = splitLines(powershell(8s, kLocalAdminsScript));
  snapshot.os_version = std::string(trimSpace(powershell(5s, kOsVersionScript)));
}

ConfigReport scanConfig() {
  const auto start = std::chrono::steady_clock::now();
  ConfigReport report;
  configWindows(report.snapshot);
  std::sort(report.snapshot.services.begin(), report.snapshot.services.end());
  std::sort(report.snapshot.local_admins.begin(), report.snapshot.local_admins.end());
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doConfigScan(const commands::CommandContext& context) {
  const ConfigReport report = scanConfig();
  return uploadThenSummary(
      context.config, "config_report", report, "config scan ran but report upload failed",
      "captured config snapshot (" + std::to_string(report.snapshot.services.size()) +
          " services, " + std::to_string(report.snapshot.local_admins.size()) + " admins) in " +
          std::to_string(report.duration_ms) + "ms");
}

}  // namespace kovo::scans
