// backup_scan: the latest Windows Server Backup version, rated by its age,
// and the services of well-known backup products, rated by whether they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct BackupJob {
  std::string provider;
  std::string job_name;
  std::string last_run_at;      // omitted when empty
  std::string last_success_at;  // omitted when empty
  std::string status;           // healthy, degraded, failed, never_run
  std::int64_t size_bytes = 0;  // omitted when 0
  bool encrypted = false;
  bool offsite = false;

  void writeJson(JsonWriter& w) const;
  bool operator==(const BackupJob&) const = default;
};

struct BackupReport {
  std::string os = "windows";
  std::vector<BackupJob> jobs;
  std::int64_t duration_ms = 0;

  void writeJson(JsonWriter& w) const;
};

// Whole seconds: wbadmin may print any year up to 9999, past the reach of
// the nanosecond system clock.
using SystemTime = std::chrono::sys_seconds;

// nullopt: no backup found.
std::string backupStatusByAge(
    std::optional<SystemTime> when,
    SystemTime now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));

// The time after "Backup time:" in wbadmin's listing, in any of its
// layouts; zone-less, taken as UTC.
std::optional<SystemTime> parseBackupTime(std::string_view text);
// "2026-03-01 22:00:00"
std::string formatBackupTime(SystemTime t);

// The latest version in `wbadmin get versions` output, as a job.
std::optional<BackupJob> windowsBackupJob(std::string_view wbadminOutput, SystemTime now);
// "DisplayName|Status" lines, the first of each name in any letter case.
std::vector<BackupJob> parseBackupServices(std::string_view output);

extern const std::string_view kBackupServicesScript;

commands::Outcome doBackupScan(const commands::CommandContext& context);
BackupReport scanBackups();
std::vector<BackupJob> backupsWindows();
std::vector<BackupJob> backupServicesWindows();

}  // namespace kovo::scans
