// Backups: wbadmin's versions in each of their time layouts, the age
// rating, and the backup products' services.
#include "scans/backup_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using namespace std::chrono;
using Args = std::vector<std::string>;

SystemTime at(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

TEST(BackupTimeTest, EachLayoutAndWhatIsNotOne) {
  const struct {
    const char* text;
    std::optional<SystemTime> want;
  } cases[] = {
      {"3/1/2026 9:05 PM", at(2026, 3, 1, 21, 5)},
      {"12/31/2025 12:00 AM", at(2025, 12, 31, 0, 0)},
      {"12/31/2025 12:30 PM", at(2025, 12, 31, 12, 30)},
      {"3/1/2026 9:05:07 AM", at(2026, 3, 1, 9, 5, 7)},
      {"01/03/2026 21:05", at(2026, 3, 1, 21, 5)},
      {"2026-03-01 21:05", at(2026, 3, 1, 21, 5)},
      // Far past what a nanosecond clock holds.
      {"3/1/2726 9:05 PM", at(2726, 3, 1, 21, 5)},
      {"9999-12-31 23:59", at(9999, 12, 31, 23, 59)},
      {"2/29/2025 1:00 PM", std::nullopt},  // no such day
      {"3/1/2026 13:05 PM", std::nullopt},
      {"3/1/2026 9:05 pm", std::nullopt},
      {"3/1/26 9:05 PM", std::nullopt},
      {"2026-03-01T21:05", std::nullopt},
      {"2026-03-01 21:05 extra", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseBackupTime(c.text), c.want);
  }
  EXPECT_EQ(formatBackupTime(at(2026, 3, 1, 22, 0)), "2026-03-01 22:00:00");
  EXPECT_EQ(formatBackupTime(at(9999, 12, 31, 23, 59)), "9999-12-31 23:59:00");
  // A version dated far ahead is the latest and counts as fresh.
  const auto ahead =
      windowsBackupJob("Backup time: 3/1/2726 9:05 PM\r\nBackup time: 01/03/2026 21:05\r\n",
                       at(2026, 12, 16, 12, 0));
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->last_run_at, "2726-03-01 21:05:00");
  EXPECT_EQ(ahead->status, "healthy");
}

TEST(BackupTimeTest, StatusByAge) {
  const SystemTime now = at(2026, 12, 16, 12, 0);
  EXPECT_EQ(backupStatusByAge(std::nullopt, now), "never_run");
  EXPECT_EQ(backupStatusByAge(now - hours(30), now), "healthy");
  EXPECT_EQ(backupStatusByAge(now - hours(36), now), "healthy");
  EXPECT_EQ(backupStatusByAge(now + hours(5), now), "healthy");
  EXPECT_EQ(backupStatusByAge(now - hours(36) - seconds(1), now), "degraded");
  EXPECT_EQ(backupStatusByAge(now - days(3), now), "degraded");
  EXPECT_EQ(backupStatusByAge(now - hours(192), now), "degraded");
  EXPECT_EQ(backupStatusByAge(now - days(9), now), "failed");
}

TEST(BackupTimeTest, TheLatestVersionWinsWhateverTheOrder) {
  const std::string wbadmin =
      "wbadmin 1.0 - Backup command-line tool\r\n"
      "Backup time: 12/10/2026 9:00 PM\r\n"
      "Backup target: Fixed Disk labeled E:\r\n"
      "Backup time: 2026-12-15 21:00\r\n"
      "Backup time: 14/12/2026 21:00\r\n"
      "Backup time: not a time\r\n";
  const auto job = windowsBackupJob(wbadmin, at(2026, 12, 16, 12, 0));
  ASSERT_TRUE(job);
  EXPECT_EQ(*job, (BackupJob{"Windows Server Backup", "WindowsImageBackup", "2026-12-15 21:00:00",
                             "2026-12-15 21:00:00", "healthy", 0, false, false}));
  EXPECT_FALSE(windowsBackupJob("ERROR - No backup was found.\r\n", at(2026, 12, 16, 12, 0)));
}

TEST(BackupServicesTest, RunningIsHealthyAndNamesOnceInAnyCase) {
  const auto jobs = parseBackupServices(
      "Veeam Backup Service|Running\r\n"
      "veeam backup service|Stopped\r\n"
      "Acronis Managed Machine Service| Stopped \r\n"
      "Datto Backup Agent|running\r\n"
      "|Running\r\n"
      "no separator\r\n");
  const std::vector<BackupJob> want = {
      {"Veeam Backup Service", "Veeam Backup Service", "", "", "healthy", 0, false, true},
      {"Acronis Managed Machine Service", "Acronis Managed Machine Service", "", "", "failed", 0,
       false, true},
      {"Datto Backup Agent", "Datto Backup Agent", "", "", "healthy", 0, false, true},
  };
  EXPECT_EQ(jobs, want);
}

TEST(BackupScanTest, ToolsAsCalledAndTheNonePlaceholder) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"wbadmin", "powershell"});
  tools.rule({{"tool", "wbadmin"}, {"stdout", "ERROR - No backup was found.\r\n"}});
  tools.rule({{"tool", "powershell"}, {"stdout", ""}});
  const BackupReport report = scanBackups();
  ASSERT_EQ(report.jobs.size(), 1u);
  EXPECT_EQ(
      toJson(report.jobs[0]),
      R"({"provider":"none","job_name":"endpoint","status":"never_run","encrypted":false,"offsite":false})");
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "wbadmin");
  EXPECT_EQ(calls[0].args, (Args{"get", "versions"}));
  EXPECT_EQ(
      calls[1].args,
      (Args{"-NoProfile", "-NonInteractive", "-Command",
            "Get-Service | Where-Object {$_.DisplayName -match "
            "'Veeam|Datto|Acronis|Cove|N-able|CrashPlan|Carbonite|Backup Exec|Cohesity|Rubrik'} | "
            "ForEach-Object {\"$($_.DisplayName)|$($_.Status)\"}"}));
}

TEST(BackupScanTest, WindowsBackupFirstThenServices) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"wbadmin", "powershell"});
  const std::string when = formatBackupTime(floor<seconds>(system_clock::now()) - days(3));
  tools.rule({{"tool", "wbadmin"}, {"stdout", "Backup time: " + when.substr(0, 16) + "\r\n"}});
  tools.rule({{"tool", "powershell"}, {"stdout", "Cove Backup Manager|Stopped\r\n"}});
  const BackupReport report = scanBackups();
  ASSERT_EQ(report.jobs.size(), 2u);
  EXPECT_EQ(report.jobs[0].status, "degraded");
  EXPECT_EQ(report.jobs[0].last_run_at, when.substr(0, 16) + ":00");
  EXPECT_EQ(toJson(report.jobs[1]),
            R"({"provider":"Cove Backup Manager","job_name":"Cove Backup Manager",)"
            R"("status":"failed","encrypted":false,"offsite":true})");
}

}  // namespace
}  // namespace kovo::scans
