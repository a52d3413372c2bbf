// Disk health: the cmdlets' JSON in its list and single-object forms, and
// the summary's failed and worst-disk suffixes.
#include "scans/smart_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;

constexpr const char* kDisk0 =
    R"({"device_id":"0","model":"Samsung SSD 980 PRO 1TB","serial":"S5GXNF0R","size_gb":932,)"
    R"("health_status":"Healthy","media_type":"SSD","temp_c":41,"power_on_hours":8123,"power_cycle_count":911,)"
    R"("reallocated_sectors":0,"pending_sectors":0,"uncorrectable_errors":0,"wear_leveling":3,"read_error_rate":0})";
constexpr const char* kDisk1 =
    R"({"device_id":"1","model":"WDC WD40EFRX","serial":"WD-WCC4","size_gb":3726,"health_status":"Warning",)"
    R"("media_type":"HDD","temp_c":0,"power_on_hours":0,"power_cycle_count":0,"reallocated_sectors":5,)"
    R"("pending_sectors":7,"uncorrectable_errors":1,"wear_leveling":0,"read_error_rate":0})";

TEST(SmartDisksTest, ListAndSingleObjectForms) {
  const auto two = parseSmartDisks(std::string("[") + kDisk0 + "," + kDisk1 + "]\r\n");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].model, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(two[1].pending_sectors, 7);
  // Written back key for key, in order.
  EXPECT_EQ(toJson(two[0]), kDisk0);
  EXPECT_EQ(toJson(two[1]), kDisk1);

  const auto one = parseSmartDisks(std::string("  ") + kDisk1 + "\r\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], two[1]);

  // A disk without counters: every counter 0.
  const auto bare =
      parseSmartDisks(R"({"device_id":"2","model":"USB Disk","health_status":"Healthy"})");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(
      toJson(bare[0]),
      R"({"device_id":"2","model":"USB Disk","serial":"","size_gb":0,"health_status":"Healthy",)"
      R"("media_type":"","temp_c":0,"power_on_hours":0,"power_cycle_count":0,)"
      R"("reallocated_sectors":0,"pending_sectors":0,"uncorrectable_errors":0,)"
      R"("wear_leveling":0,"read_error_rate":0})");
}

TEST(SmartDisksTest, NothingOrUnreadableIsNoDisks) {
  for (const char* text : {"", "  \r\n", "null", "[", "not json", R"([{"device_id":0}])",
                           R"([1,2])", R"({"size_gb":"big"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseSmartDisks(text).empty());
  }
}

TEST(SmartDisksTest, SummarySuffix) {
  auto disk = [](const char* id, const char* health, std::int64_t reallocated) {
    Disk d;
    d.device_id = id;
    d.health_status = health;
    d.reallocated_sectors = reallocated;
    return d;
  };
  EXPECT_EQ(smartSummarySuffix({}), "");
  EXPECT_EQ(smartSummarySuffix({disk("0", "Healthy", 0)}), "");
  EXPECT_EQ(smartSummarySuffix({disk("0", "Healthy", 0), disk("1", "Healthy", 5)}),
            " \xE2\x80\x94 worst: 1 with 5 reallocated");
  EXPECT_EQ(smartSummarySuffix({disk("0", "Healthy", 5), disk("1", "Healthy", 5)}),
            " \xE2\x80\x94 worst: 0 with 5 reallocated");
  EXPECT_EQ(smartSummarySuffix({disk("0", "Unhealthy", 2)}),
            " \xE2\x80\x94 worst: 0 with 2 reallocated");
  EXPECT_EQ(
      smartSummarySuffix({disk("0", "FAILED", 0), disk("1", "Failed", 9), disk("2", "FAILED", 1)}),
      " \xE2\x80\x94 2 FAILED");
}

TEST(SmartScanTest, TheQueryRunsAsAScriptFile) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}, {"stdout", kDisk0}});
  const SmartReport report = scanSmart();
  ASSERT_EQ(report.disks.size(), 1u);
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string& script = calls[0].script;
  EXPECT_NE(script.find("Get-PhysicalDisk -ErrorAction SilentlyContinue"), std::string::npos)
      << script;
  EXPECT_NE(script.find("Get-StorageReliabilityCounter -ErrorAction SilentlyContinue"),
            std::string::npos);
  EXPECT_NE(script.find("ConvertTo-Json -Compress -Depth 3"), std::string::npos);
  for (const char* counter :
       {"'Temperature'", "'PowerOnHours'", "'StartStopCycleCount'", "'ReadErrorsCorrected'",
        "'ReadErrorsTotal'", "'ReadErrorsUncorrected'", "'Wear'"}) {
    EXPECT_NE(script.find(counter), std::string::npos) << counter;
  }
  EXPECT_EQ(toJson(report).find(R"("disks":[)" + std::string(kDisk0) + "]"),
            toJson(report).find(R"("disks":)"));
}

}  // namespace
}  // namespace kovo::scans
