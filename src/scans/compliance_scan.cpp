#include "scans/compliance_scan.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "hoststate/inventory.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

bool isPositiveCount(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

bool listed(const std::vector<std::string_view>& values, std::string_view text) {
  return std::find(values.begin(), values.end(), text) != values.end();
}

}  // namespace

const std::vector<BaselineCheck>& complianceBaseline() {
  static const std::vector<BaselineCheck> checks = {
      {"WIN-1.1",
       "UAC enabled (EnableLUA=1)",
       "account",
       "high",
       6s,
       Rating::kExact,
       {"1"},
       {"0"},
       "EnableLUA=",
       "Set HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\EnableLUA=1",
       "(Get-ItemProperty -Path "
       "HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System "
       "-Name EnableLUA -EA SilentlyContinue).EnableLUA"},
      {"WIN-2.1",
       "SMBv1 disabled",
       "network",
       "high",
       8s,
       Rating::kLowered,
       {"false"},
       {"true"},
       "EnableSMB1Protocol=",
       "Set-SmbServerConfiguration -EnableSMB1Protocol $false",
       "(Get-SmbServerConfiguration -EA SilentlyContinue).EnableSMB1Protocol"},
      {"WIN-3.1",
       "RDP requires Network Level Authentication",
       "remote",
       "high",
       6s,
       Rating::kExact,
       {"1"},
       {"0"},
       "UserAuthentication=",
       "Set UserAuthentication=1 under HKLM:\\System\\CurrentControlSet\\Control\\Terminal "
       "Server\\WinStations\\RDP-Tcp",
       "(Get-ItemProperty -Path 'HKLM:\\System\\CurrentControlSet\\Control\\Terminal "
       "Server\\WinStations\\RDP-Tcp' -Name UserAuthentication -EA "
       "SilentlyContinue).UserAuthentication"},
      {"WIN-4.1",
       "Defender real-time protection enabled",
       "endpoint",
       "high",
       8s,
       Rating::kLowered,
       {"true"},
       {"false"},
       "RealTimeProtectionEnabled=",
       "Set-MpPreference -DisableRealtimeMonitoring $false",
       "(Get-MpComputerStatus -EA SilentlyContinue).RealTimeProtectionEnabled"},
      {"WIN-5.1",
       "BitLocker enabled on system drive",
       "encryption",
       "high",
       8s,
       Rating::kLowered,
       {"1", "on"},
       {"0", "off"},
       "ProtectionStatus=",
       "Enable-BitLocker -MountPoint $env:SystemDrive -EncryptionMethod XtsAes256",
       "(Get-BitLockerVolume -MountPoint $env:SystemDrive -EA SilentlyContinue).ProtectionStatus"},
      {"WIN-6.1",
       "Windows Firewall enabled on all profiles",
       "network",
       "medium",
       6s,
       Rating::kZeroCount,
       {"0"},
       {},
       "disabled profiles=",
       "Set-NetFirewallProfile -Profile Domain,Public,Private -Enabled True",
       "(Get-NetFirewallProfile -EA SilentlyContinue | Where-Object {$_.Enabled -eq $false} | "
       "Measure-Object).Count"},
      {"WIN-7.1",
       "Guest account disabled",
       "account",
       "medium",
       6s,
       Rating::kLowered,
       {"false"},
       {"true"},
       "Enabled=",
       "Disable-LocalUser -Name Guest",
       "(Get-LocalUser -Name Guest -EA SilentlyContinue).Enabled"},
  };
  return checks;
}

std::string rateCheck(const BaselineCheck& check, std::string_view output) {
  const std::string_view trimmed = trimSpace(output);
  const std::string text =
      check.rating == Rating::kLowered ? toLowerAscii(trimmed) : std::string(trimmed);
  if (listed(check.pass, text)) return "pass";
  if (listed(check.fail, text)) return "fail";
  // Disabled firewall profiles fail the baseline; the query itself worked.
  if (check.rating == Rating::kZeroCount && isPositiveCount(text)) return "fail";
  return "error";
}

int complianceScore(const std::vector<ComplianceCheck>& checks) {
  int counted = 0, passed = 0;
  for (const auto& c : checks) {
    if (c.result == "not_applicable") continue;
    ++counted;
    if (c.result == "pass") ++passed;
  }
  return counted > 0 ? passed * 100 / counted : 0;
}

void ComplianceCheck::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("id").value(id);
  w.key("title").value(title);
  w.key("category").value(category);
  w.key("severity").value(severity);
  w.key("result").value(result);
  if (!evidence.empty()) w.key("evidence").value(evidence);
  if (!remediation.empty()) w.key("remediation").value(remediation);
  w.endObject();
}

void ComplianceReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("machine_id").value(machine_id);
  w.key("hostname").value(hostname);
  w.key("os").value(os);
  w.key("benchmark").value(benchmark);
  w.key("checks").value(checks);
  w.key("score").value(score);
  w.key("duration_ms").value(duration_ms);
  w.key("scanned_at").value(scanned_at);
  w.endObject();
}

std::vector<ComplianceCheck> winComplianceChecks() {
  std::vector<ComplianceCheck> results;
  for (const BaselineCheck& check : complianceBaseline()) {
    const std::string output = commands::runCmd(
        check.timeLimit, "powershell.exe", {"-NoProfile", "-Command", std::string(check.query)});
    results.push_back(ComplianceCheck{
        std::string(check.id), std::string(check.title), std::string(check.category),
        std::string(check.severity), rateCheck(check, output),
        std::string(check.evidenceLabel) + std::string(trimSpace(output)),
        std::string(check.remediation)});
  }
  return results;
}

ComplianceReport runComplianceChecks() {
  const auto start = std::chrono::steady_clock::now();
  ComplianceReport report;
  report.scanned_at = formatRfc3339Utc(std::chrono::system_clock::now());
  report.hostname = hoststate::hostNames().Hostname;
  report.machine_id = hoststate::machineID();
  report.checks = winComplianceChecks();
  report.score = complianceScore(report.checks);
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doComplianceScan(const commands::CommandContext& context) {
  const ComplianceReport report = runComplianceChecks();
  int passing = 0, failing = 0;
  for (const auto& c : report.checks) {
    if (c.result == "pass") ++passing;
    if (c.result == "fail") ++failing;
  }
  return uploadThenSummary(
      context.config, "compliance_report", report, "compliance scan ran but upload failed",
      report.benchmark + ": " + std::to_string(passing) + "/" + std::to_string(passing + failing) +
          " passing (" + std::to_string(failing) + " failing) in " +
          std::to_string(report.duration_ms) + "ms");
}

}  // namespace kovo::scans
