#include "scans/tamper_check.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "hoststate/inventory.h"
#include "platform/process.h"
#include "portal/client.h"
#include "portal/config.h"
#include "portal/reports.h"
#include "scans/fields.h"
#include "scans/fim_scan.h"
#include "scans/tree_walk.h"

namespace kovo::scans {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

bool has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::string modifiedOf(const fs::path& path, std::error_code& ec) {
  const auto t = fs::last_write_time(path, ec);
  if (ec) return "";
  return formatRfc3339Utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t)));
}

void sampleBinary(TamperSample& sample) {
  auto exe = platform::currentExecutablePath();
  if (!exe || exe->empty()) return;
  sample.binary_path = *exe;
  const fs::path path = fsPath(*exe);
  std::error_code sizeError, timeError;
  const auto size = fs::file_size(path, sizeError);
  const std::string modified = modifiedOf(path, timeError);
  if (!sizeError && !timeError) {
    sample.binary_size = static_cast<std::int64_t>(size);
    sample.binary_modified = modified;
  }
  if (auto digest = hashFile(*exe)) sample.binary_sha256 = std::move(*digest);
}

void sampleConfig(TamperSample& sample) {
  std::error_code ec;
  const fs::path path = fsPath(portal::configPath());
  if (!fs::exists(path, ec) || ec) return;
  sample.config_present = true;
  sample.config_modified = modifiedOf(path, ec);
}

}  // namespace

void TamperSample::writeJson(JsonWriter& w) const {
  w.beginObject();
  if (!binary_path.empty()) w.key("binary_path").value(binary_path);
  if (!binary_sha256.empty()) w.key("binary_sha256").value(binary_sha256);
  if (binary_size != 0) w.key("binary_size").value(binary_size);
  if (!binary_modified.empty()) w.key("binary_modified").value(binary_modified);
  if (!service_status.empty()) w.key("service_status").value(service_status);
  if (!auto_start.empty()) w.key("auto_start").value(auto_start);
  w.key("config_present").value(config_present);
  if (!config_modified.empty()) w.key("config_modified").value(config_modified);
  if (!agent_version.empty()) w.key("agent_version").value(agent_version);
  w.endObject();
}

void TamperReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("machine_id").value(machine_id);
  w.key("hostname").value(hostname);
  w.key("sample").value(sample);
  w.key("duration_ms").value(duration_ms);
  w.key("scanned_at").value(scanned_at);
  w.endObject();
}

std::string serviceStatusFrom(std::string_view queryOutput) {
  if (has(queryOutput, "RUNNING")) return "running";
  if (has(queryOutput, "STOPPED")) return "stopped";
  if (has(queryOutput, "FAILED 1060")) return "missing";
  return "unknown";
}

std::string autoStartFrom(std::string_view configOutput) {
  if (has(configOutput, "AUTO_START")) return "enabled";
  if (has(configOutput, "DEMAND_START") || has(configOutput, "DISABLED")) return "disabled";
  return "unknown";
}

std::pair<std::string, std::string> probeServiceState() {
  const std::string query = commands::runCmd(8s, "sc", {"query", kWatchedServiceName});
  const std::string config = commands::runCmd(8s, "sc", {"qc", kWatchedServiceName});
  return {serviceStatusFrom(query), autoStartFrom(config)};
}

TamperReport scanTamper() {
  const auto start = std::chrono::steady_clock::now();
  TamperReport report;
  report.hostname = hoststate::hostNames().Hostname;
  report.machine_id = hoststate::machineID();
  report.scanned_at = formatRfc3339Utc(std::chrono::system_clock::now());
  report.sample.agent_version = std::string(portal::kAgentVersion);
  sampleBinary(report.sample);
  sampleConfig(report.sample);
  std::tie(report.sample.service_status, report.sample.auto_start) = probeServiceState();
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doTamperCheck(const commands::CommandContext& context) {
  const TamperReport report = scanTamper();
  if (auto sent = portal::postReportFile(context.config, "msp-agent.php", "tamper_report", report);
      !sent) {
    return {"", -1, Error("tamper check ran but upload failed: " + sent.error().message())};
  }
  const TamperSample& s = report.sample;
  return {"svc=" + s.service_status + " autostart=" + s.auto_start + " sha=" +
              s.binary_sha256.substr(0, 8) + ".. in " + std::to_string(report.duration_ms) + "ms",
          0, std::nullopt};
}

commands::Outcome installWatchdog() {
  const commands::Outcome recovery =
      commands::runCmdChecked(15s, "sc",
                              {"failure", kWatchedServiceName, "reset=", "86400",
                               "actions=", "restart/5000/restart/5000/restart/60000"});
  const commands::Outcome task = commands::runCmdChecked(
      15s, "schtasks",
      {"/create", "/f", "/tn", kWatchdogTaskName, "/sc", "minute", "/mo", "5", "/ru", "SYSTEM",
       "/tr", std::string("sc start ") + kWatchedServiceName});
  const std::string tools = recovery.output + "\n" + task.output;
  if (recovery.error && task.error) {
    // Neither half is in place: calling that "installed" would hide it.
    const int code = task.exitCode > 0       ? task.exitCode
                     : recovery.exitCode > 0 ? recovery.exitCode
                                             : -1;
    return {"Windows watchdog not installed: sc and schtasks both failed.\n" + tools, code,
            Error("watchdog not installed: sc: " + recovery.error->message() +
                  "; schtasks: " + task.error->message())};
  }
  return {"Windows watchdog installed: crash-recovery + 5-min start-if-stopped task.\n" + tools, 0,
          std::nullopt};
}

}  // namespace kovo::scans
