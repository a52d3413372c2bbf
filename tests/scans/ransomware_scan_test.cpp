// The ransomware indicators on fixture trees: appended extensions, note
// names, the one-hour burst, skipped folders, the budgets and the score.
#include "scans/ransomware_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json_writer.h"
#include "fake_tools.h"
#include "platform/fs.h"
#include "scans/tree_walk.h"

namespace kovo::scans {
namespace {

namespace fs = std::filesystem;
using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;
using Names = std::vector<std::string>;

std::string touch(const std::string& folder, const std::string& name,
                  std::chrono::hours age = std::chrono::hours(0)) {
  fs::create_directories(fsPath(folder));
  const std::string path = platform::joinPath({folder, name});
  std::ofstream(fsPath(path), std::ios::binary) << "x";
  if (age.count() != 0) fs::last_write_time(fsPath(path), fs::file_time_type::clock::now() - age);
  return path;
}

TEST(RansomwareRiskTest, Parts) {
  struct Case {
    std::int64_t recent;
    std::size_t suspicious, notes;
    int want;
  };
  const Case cases[] = {
      {0, 0, 0, 0},  {50, 0, 0, 0},  {51, 0, 0, 15},   {200, 0, 0, 15}, {201, 0, 0, 30},
      {0, 1, 0, 8},  {0, 5, 0, 40},  {0, 10, 0, 40},   {0, 50, 0, 40},  {0, 0, 1, 20},
      {0, 0, 2, 40}, {0, 0, 50, 40}, {300, 6, 3, 100}, {60, 2, 1, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.recent << " " << c.suspicious << " " << c.notes);
    EXPECT_EQ(ransomwareRisk(c.recent, c.suspicious, c.notes), c.want);
  }
}

TEST(RansomwareScanTest, ExtensionsNotesAndSkippedFolders) {
  TempDir home;
  const std::string docs = platform::joinPath({home.path(), "Documents"});
  Names locked;
  for (int i = 0; i < 10; ++i)
    locked.push_back(touch(docs, "f" + std::to_string(i) + ".LOCKED", std::chrono::hours(5)));
  const std::string note = touch(docs, "README_FOR_DECRYPT.txt", std::chrono::hours(5));
  touch(docs, "report.enc.bak", std::chrono::hours(5));  // only the last extension counts
  touch(docs, "plain.txt", std::chrono::hours(5));
  // A name with a suspicious extension that is also a note: in both lists.
  const std::string both = touch(docs, "ransom.wcry", std::chrono::hours(5));
  for (const char* skipped :
       {"node_modules", "Cache", "AppData", ".git", "Program Files (x86)", "$Recycle.Bin"}) {
    touch(platform::joinPath({docs, skipped}), "hidden.locked", std::chrono::hours(5));
  }
  touch(platform::joinPath({docs, "Cachet"}), "seen.crypt",
        std::chrono::hours(5));  // not a skipped name

  const auto report = scanRansomware({docs, platform::joinPath({home.path(), "Missing"})});
  Names wantSuspicious = locked;
  wantSuspicious.insert(wantSuspicious.begin(), platform::joinPath({docs, "Cachet", "seen.crypt"}));
  wantSuspicious.push_back(both);
  EXPECT_EQ(report.suspicious_extensions, wantSuspicious);
  EXPECT_EQ(report.ransom_notes, (Names{note, both}));
  EXPECT_EQ(report.scanned, 15);
  EXPECT_EQ(report.recent_modified, 0);
  EXPECT_EQ(report.risk, 40 + 40);
}

TEST(RansomwareScanTest, OneHourBurst) {
  TempDir dir;
  for (int i = 0; i < 201; ++i) touch(dir.path(), "new" + std::to_string(i));
  for (int i = 0; i < 30; ++i) touch(dir.path(), "old" + std::to_string(i), std::chrono::hours(2));
  const auto report = scanRansomware({dir.path()});
  EXPECT_EQ(report.scanned, 231);
  EXPECT_EQ(report.recent_modified, 201);
  EXPECT_EQ(report.risk, 30);
}

TEST(RansomwareScanTest, ListsHoldFiftyAndBudgetsAreShared) {
  TempDir a, b;
  for (int i = 0; i < 60; ++i)
    touch(a.path(), "x" + std::to_string(100 + i) + ".djvu", std::chrono::hours(3));
  for (int i = 0; i < 5; ++i)
    touch(b.path(), "y" + std::to_string(i) + ".odin", std::chrono::hours(3));
  const auto full = scanRansomware({a.path(), b.path()});
  EXPECT_EQ(full.scanned, 65);
  ASSERT_EQ(full.suspicious_extensions.size(), 50u);
  EXPECT_EQ(full.suspicious_extensions.front(), platform::joinPath({a.path(), "x100.djvu"}));
  EXPECT_EQ(full.suspicious_extensions.back(), platform::joinPath({a.path(), "x149.djvu"}));
  EXPECT_EQ(full.risk, 40);

  // The file budget runs across roots: the second root adds nothing.
  const auto counted = scanRansomware({a.path(), b.path()}, RansomwareLimits{.maxFiles = 60});
  EXPECT_EQ(counted.scanned, 60);
  // A deadline already passed: nothing is counted.
  const auto late = scanRansomware({a.path(), b.path()},
                                   RansomwareLimits{.timeBudget = std::chrono::milliseconds(-1)});
  EXPECT_EQ(late.scanned, 0);
}

TEST(RansomwareScanTest, RootsFromTheProfile) {
  {
    ScopedEnv profile("USERPROFILE", "/home/someone");
    EXPECT_EQ(ransomwareScanRoots(), (Names{platform::joinPath({"/home/someone", "Documents"}),
                                            platform::joinPath({"/home/someone", "Desktop"}),
                                            platform::joinPath({"/home/someone", "Downloads"}),
                                            platform::joinPath({"/home/someone", "Pictures"})}));
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv profile("USERPROFILE", value);
    EXPECT_EQ(ransomwareScanRoots(), (Names{"C:\\Users"}));
  }
}

TEST(RansomwareScanTest, DocumentKeysAndEmptyLists) {
  TempDir dir;
  const auto report = scanRansomware({dir.file("nothing-here")});
  EXPECT_EQ(
      toJson(report),
      R"({"os":"windows","ransom_notes":[],"recent_modified":0,"risk":0,"scanned":0,"suspicious_extensions":[]})");
}

}  // namespace
}  // namespace kovo::scans
