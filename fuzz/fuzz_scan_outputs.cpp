// The host scans' readers of tool output: pending updates, installed
// applications, event-log lines, the compliance ratings, wbadmin's backup
// times, backup services, netsh's firewall states, the disks' and the USB
// devices' JSON, the service list and the file commands' payload path. Whatever the
// tool printed, each report is valid JSON and keeps its stated bounds.
#include <nlohmann/json.hpp>
#include <set>

#include "base/utf8.h"
#include "fuzz_input.h"
#include "scans/backup_scan.h"
#include "scans/compliance_scan.h"
#include "scans/config_scan.h"
#include "scans/eventlog_scan.h"
#include "scans/file_access.h"
#include "scans/patch_scan.h"
#include "scans/proc_list.h"
#include "scans/smart_scan.h"
#include "scans/software_scan.h"
#include "scans/usb_scan.h"

namespace {

std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = kovo::utf8::decode(text, pos);
    units += d.valid && d.rune >= 0x10000 ? 2 : 1;
    pos += d.width;
  }
  return units;
}

template <class Report>
void requireValidJson(const Report& report) {
  kovo::fuzz::require(nlohmann::json::accept(kovo::toJson(report)), "the report is valid JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace s = kovo::scans;
  const auto [selector, text] = kovo::fuzz::select(data, size, 9);
  switch (selector) {
    case 0: {
      s::PatchReport report;
      report.patches = s::parsePatchLines(text);
      const std::set<std::string> severities = {"critical", "important", "moderate", "low",
                                                "unknown"};
      for (const auto& p : report.patches) {
        kovo::fuzz::require(severities.contains(p.severity), "a known severity");
        kovo::fuzz::require(p.kb.empty() || p.kb.starts_with("KB"), "KB in front");
      }
      requireValidJson(report);
      break;
    }
    case 1: {
      s::SoftwareReport report;
      report.software = s::parsePipeSoftware(text, "registry");
      std::set<std::pair<std::string, std::string>> pairs;
      for (const auto& app : report.software) {
        kovo::fuzz::require(!app.name.empty(), "a name");
        kovo::fuzz::require(pairs.emplace(app.name, app.version).second,
                            "each name and version once");
      }
      requireValidJson(report);
      break;
    }
    case 2: {
      s::EventLogReport report;
      report.events = s::parseEventLines(text);
      for (const auto& e : report.events) {
        kovo::fuzz::require(utf16Units(e.message) <= s::kEventMessageUnits,
                            "the message bound holds");
      }
      requireValidJson(report);
      break;
    }
    case 4: {
      const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      if (auto job = s::windowsBackupJob(text, now)) requireValidJson(*job);
      s::BackupReport report;
      report.jobs = s::parseBackupServices(text);
      for (const auto& job : report.jobs) {
        kovo::fuzz::require(!job.provider.empty() && job.offsite, "a named product service");
      }
      requireValidJson(report);
      break;
    }
    case 5: {
      const std::string state = s::firewallState(text);
      kovo::fuzz::require(state == "on" || state == "off" || state == "unknown", "a known firewall state");
      break;
    }
    case 6: {
      s::SmartReport report;
      report.disks = s::parseSmartDisks(text);
      requireValidJson(report);
      const std::string suffix = s::smartSummarySuffix(report.disks);
      kovo::fuzz::require(suffix.empty() || suffix.starts_with(" \xE2\x80\x94 "), "the suffix form");
      s::UsbReport usb;
      usb.devices = s::parseWindowsUsb(text);
      requireValidJson(usb);
      break;
    }
    case 7: {
      const auto services = s::parseServiceList(text);
      kovo::fuzz::require(nlohmann::json::accept(kovo::toJson(services)), "the list is valid JSON");
      for (const auto& svc : services) kovo::fuzz::require(!svc.status.empty(), "a status");
      const std::string path = s::payloadPath(text);
      kovo::fuzz::require(path.size() <= text.size(), "nothing made up");
      kovo::fuzz::require(!s::lastPathElement(path).empty(), "an element");
      break;
    }
    default: {
      for (const auto& check : s::complianceBaseline()) {
        const std::string result = s::rateCheck(check, text);
        kovo::fuzz::require(result == "pass" || result == "fail" || result == "error",
                            "a known rating");
      }
      break;
    }
  }
  return 0;
}
