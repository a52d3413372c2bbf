#include "scans/software_scan.h"

#include <set>
#include <utility>

#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

constexpr auto kQueryTimeout = 60s;

std::string field(const std::vector<std::string_view>& fields, std::size_t i) {
  return i < fields.size() ? std::string(trimSpace(fields[i])) : std::string();
}

}  // namespace

const std::string_view kSoftwareScript =
    "$ErrorActionPreference='SilentlyContinue';"
    "foreach($k in @('HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall',"
    "'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall')){"
    "Get-ChildItem -Path $k|ForEach-Object{$p=Get-ItemProperty -Path $_.PSPath;"
    "if($p.DisplayName -and -not $p.SystemComponent){"
    "Write-Output ('{0}|{1}|{2}|{3}' -f "
    "$p.DisplayName,$p.DisplayVersion,$p.Publisher,$p.InstallDate)}}};"
    "exit 0";

void Software::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("name").value(name);
  w.key("version").value(version);
  w.key("publisher").value(publisher);
  w.key("install_date").value(install_date);
  w.key("source").value(source);
  w.endObject();
}

void SoftwareReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os").value(os);
  listOrNull(w, "software", software);
  w.key("duration_ms").value(duration_ms);
  if (!error.empty()) w.key("error").value(error);
  w.endObject();
}

std::vector<Software> parsePipeSoftware(std::string_view output, std::string_view source) {
  std::vector<Software> list;
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& line : splitLines(output)) {
    const auto fields = splitFields(line, 4);
    Software s;
    s.name = field(fields, 0);
    if (s.name.empty()) continue;
    s.version = field(fields, 1);
    if (!seen.emplace(s.name, s.version).second) continue;
    s.publisher = field(fields, 2);
    s.install_date = field(fields, 3);
    s.source = std::string(source);
    list.push_back(std::move(s));
  }
  return list;
}

std::vector<Software> softwareWindows() {
  return parsePipeSoftware(commands::runCmd(kQueryTimeout, "powershell",
                                            {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                             "Bypass", "-Command", std::string(kSoftwareScript)}),
                           "registry");
}

SoftwareReport scanSoftware() {
  const auto start = std::chrono::steady_clock::now();
  SoftwareReport report;
  report.software = softwareWindows();
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doSoftwareScan(const commands::CommandContext& context) {
  const SoftwareReport report = scanSoftware();
  return uploadThenSummary(context.config, "software_report", report,
                           "software scan ran but report upload failed",
                           "reported " + std::to_string(report.software.size()) +
                               " installed app(s) in " + std::to_string(report.duration_ms) + "ms");
}

}  // namespace kovo::scans
