#include "scans/backup_scan.h"

#include <cstdio>
#include <set>

#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;
using std::chrono::hours;

constexpr auto kWbadminTimeout = 30s;
constexpr auto kServicesTimeout = 8s;

// Reads the layout's pieces from the front of the text, one at a time.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  // A number of min..max digits.
  std::optional<int> number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    while (n < rest_.size() && n < max && rest_[n] >= '0' && rest_[n] <= '9')
      value = value * 10 + (rest_[n++] - '0');
    if (n < min) return std::nullopt;
    rest_.remove_prefix(n);
    return value;
  }
  bool literal(std::string_view s) {
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<SystemTime> toTime(const Fields& f) {
  using namespace std::chrono;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                            day{static_cast<unsigned>(f.day)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

// "3/1/2026 9:05 PM", with seconds when `withSeconds`.
std::optional<SystemTime> usLayout(std::string_view text, bool withSeconds) {
  Cursor c(text);
  Fields f;
  auto month = c.number(1, 2);
  if (!month || !c.literal("/")) return std::nullopt;
  auto day = c.number(1, 2);
  if (!day || !c.literal("/")) return std::nullopt;
  auto year = c.number(4, 4);
  if (!year || !c.literal(" ")) return std::nullopt;
  auto hour = c.number(1, 2);
  if (!hour || !c.literal(":")) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute) return std::nullopt;
  std::optional<int> second = 0;
  if (withSeconds && (!c.literal(":") || !(second = c.number(2, 2)))) return std::nullopt;
  if (!c.literal(" ")) return std::nullopt;
  const bool pm = c.literal("PM");
  if (!pm && !c.literal("AM")) return std::nullopt;
  if (!c.done() || *hour > 12) return std::nullopt;
  f = {*year, *month, *day, (*hour % 12) + (pm ? 12 : 0), *minute, *second};
  return toTime(f);
}

// "01/03/2026 21:05": day first.
std::optional<SystemTime> dayFirstLayout(std::string_view text) {
  Cursor c(text);
  auto day = c.number(2, 2);
  if (!day || !c.literal("/")) return std::nullopt;
  auto month = c.number(2, 2);
  if (!month || !c.literal("/")) return std::nullopt;
  auto year = c.number(4, 4);
  if (!year || !c.literal(" ")) return std::nullopt;
  auto hour = c.number(1, 2);
  if (!hour || !c.literal(":")) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute || !c.done()) return std::nullopt;
  return toTime({*year, *month, *day, *hour, *minute, 0});
}

// "2026-03-01 21:05"
std::optional<SystemTime> isoLayout(std::string_view text) {
  Cursor c(text);
  auto year = c.number(4, 4);
  if (!year || !c.literal("-")) return std::nullopt;
  auto month = c.number(2, 2);
  if (!month || !c.literal("-")) return std::nullopt;
  auto day = c.number(2, 2);
  if (!day || !c.literal(" ")) return std::nullopt;
  auto hour = c.number(1, 2);
  if (!hour || !c.literal(":")) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute || !c.done()) return std::nullopt;
  return toTime({*year, *month, *day, *hour, *minute, 0});
}

}  // namespace

const std::string_view kBackupServicesScript =
    "Get-Service | Where-Object {$_.DisplayName -match "
    "'Veeam|Datto|Acronis|Cove|N-able|CrashPlan|Carbonite|Backup Exec|Cohesity|Rubrik'} | "
    "ForEach-Object {\"$($_.DisplayName)|$($_.Status)\"}";

void BackupJob::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("provider").value(provider);
  w.key("job_name").value(job_name);
  if (!last_run_at.empty()) w.key("last_run_at").value(last_run_at);
  if (!last_success_at.empty()) w.key("last_success_at").value(last_success_at);
  w.key("status").value(status);
  if (size_bytes != 0) w.key("size_bytes").value(size_bytes);
  w.key("encrypted").value(encrypted);
  w.key("offsite").value(offsite);
  w.endObject();
}

void BackupReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os").value(os);
  w.key("jobs").value(jobs);
  w.key("duration_ms").value(duration_ms);
  w.endObject();
}

std::string backupStatusByAge(std::optional<SystemTime> when, SystemTime now) {
  if (!when) return "never_run";
  const auto age = now - *when;
  if (age <= hours(36)) return "healthy";
  if (age > hours(192)) return "failed";
  return "degraded";
}

std::optional<SystemTime> parseBackupTime(std::string_view text) {
  if (auto t = usLayout(text, false)) return t;
  if (auto t = usLayout(text, true)) return t;
  if (auto t = dayFirstLayout(text)) return t;
  return isoLayout(text);
}

std::string formatBackupTime(SystemTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(t - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<BackupJob> windowsBackupJob(std::string_view wbadminOutput, SystemTime now) {
  constexpr std::string_view kLabel = "Backup time:";
  std::optional<SystemTime> latest;
  for (const std::string& line : splitLines(wbadminOutput)) {
    const auto at = line.find(kLabel);
    if (at == std::string::npos) continue;
    const auto when = parseBackupTime(trimSpace(std::string_view(line).substr(at + kLabel.size())));
    if (when && (!latest || *when > *latest)) latest = when;
  }
  if (!latest) return std::nullopt;
  const std::string text = formatBackupTime(*latest);
  return BackupJob{"Windows Server Backup",
                   "WindowsImageBackup",
                   text,
                   text,
                   backupStatusByAge(latest, now),
                   0,
                   false,
                   false};
}

std::vector<BackupJob> parseBackupServices(std::string_view output) {
  std::vector<BackupJob> jobs;
  std::set<std::string> seen;
  for (const std::string& line : splitLines(output)) {
    const auto bar = line.find('|');
    if (bar == std::string::npos || bar == 0) continue;
    const std::string name(trimSpace(std::string_view(line).substr(0, bar)));
    const std::string_view state = trimSpace(std::string_view(line).substr(bar + 1));
    if (!seen.insert(toLowerAscii(name)).second) continue;
    jobs.push_back(BackupJob{name, name, "", "",
                             equalsIgnoreCaseAscii(state, "Running") ? "healthy" : "failed", 0,
                             false, true});
  }
  return jobs;
}

std::vector<BackupJob> backupServicesWindows() {
  return parseBackupServices(commands::runCmd(
      kServicesTimeout, "powershell",
      {"-NoProfile", "-NonInteractive", "-Command", std::string(kBackupServicesScript)}));
}

std::vector<BackupJob> backupsWindows() {
  std::vector<BackupJob> jobs;
  if (auto job = windowsBackupJob(
          commands::runCmd(kWbadminTimeout, "wbadmin", {"get", "versions"}),
          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))) {
    jobs.push_back(std::move(*job));
  }
  for (auto& job : backupServicesWindows()) jobs.push_back(std::move(job));
  return jobs;
}

BackupReport scanBackups() {
  const auto start = std::chrono::steady_clock::now();
  BackupReport report;
  report.jobs = backupsWindows();
  if (report.jobs.empty())
    report.jobs.push_back(BackupJob{"none", "endpoint", "", "", "never_run", 0, false, false});
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doBackupScan(const commands::CommandContext& context) {
  const BackupReport report = scanBackups();
  return uploadThenSummary(context.config, "backup_report", report,
                           "backup scan ran but report upload failed",
                           "reported " + std::to_string(report.jobs.size()) + " backup job(s) in " +
                               std::to_string(report.duration_ms) + "ms");
}

}  // namespace kovo::scans
