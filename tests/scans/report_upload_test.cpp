// Each scan's report as the development portal receives it, its summary and
// its one failure: an upload that does not go through.
#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "base/text.h"
#include "hoststate/inventory.h"
#include "platform/crypto.h"
#include "scan_portal.h"
#include "scans/backup_scan.h"
#include "scans/compliance_scan.h"
#include "scans/config_scan.h"
#include "scans/eventlog_scan.h"
#include "scans/file_access.h"
#include "scans/patch_scan.h"
#include "scans/smart_scan.h"
#include "scans/software_scan.h"
#include "scans/usb_scan.h"

namespace kovo::scans {
namespace {

using nlohmann::json;

class ScanUploadTest : public testing::ScanPortalTest {
 protected:
  void SetUp() override {
    tools_.install({"powershell", "powershell.exe"});
    ScanPortalTest::SetUp();
  }

  // The one report of the action, as text.
  std::string onlyReport(const std::string& action) {
    const auto reports = portal_.reports(action);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? "" : reports[0].body;
  }
};

TEST_F(ScanUploadTest, PatchReportAndSummary) {
  tools_.rule({{"tool", "powershell"},
               {"stdout", "g1|5001|Fix|Critical|Security|10\r\ng2||Two|low|Tools|1\r\n"}});
  const auto out = run(doPatchScan, "patch_scan", "ignored, not JSON");
  ASSERT_FALSE(out.error) << out.error->message();
  const json doc = json::parse(onlyReport("patch_report"));
  const std::int64_t ms = doc["duration_ms"].get<std::int64_t>();
  EXPECT_EQ(
      onlyReport("patch_report"),
      R"({"os":"windows","patches":[)"
      R"({"uid":"g1","kb":"KB5001","title":"Fix","severity":"critical","category":"Security","size_mb":10},)"
      R"({"uid":"g2","kb":"","title":"Two","severity":"low","category":"Tools","size_mb":1}],)"
      R"("duration_ms":)" +
          std::to_string(ms) + "}");
  EXPECT_EQ(out.output, "reported 2 pending patch(es) in " + std::to_string(ms) + "ms");
}

TEST_F(ScanUploadTest, NoPendingPatchesIsAnUploadedNullList) {
  tools_.rule({{"tool", "powershell"}, {"stdout", ""}});
  const auto out = run(doPatchScan, "patch_scan");
  const json doc = json::parse(onlyReport("patch_report"));
  EXPECT_TRUE(doc["patches"].is_null());
  EXPECT_FALSE(doc.contains("error"));
  EXPECT_EQ(out.output, "reported 0 pending patch(es) in " +
                            std::to_string(doc["duration_ms"].get<int>()) + "ms");
}

TEST_F(ScanUploadTest, SoftwareReportAndSummary) {
  tools_.rule(
      {{"tool", "powershell"},
       {"args_prefix", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}},
       {"stdout", "App|2.1|Vendor|20250101\r\nApp|2.1|Vendor|20250101\r\nBare\r\n"}});
  const auto out = run(doSoftwareScan, "software_scan");
  ASSERT_FALSE(out.error) << out.error->message();
  const std::string body = onlyReport("software_report");
  const std::int64_t ms = json::parse(body)["duration_ms"].get<std::int64_t>();
  EXPECT_EQ(
      body,
      R"({"os":"windows","software":[)"
      R"({"name":"App","version":"2.1","publisher":"Vendor","install_date":"20250101","source":"registry"},)"
      R"({"name":"Bare","version":"","publisher":"","install_date":"","source":"registry"}],)"
      R"("duration_ms":)" +
          std::to_string(ms) + "}");
  EXPECT_EQ(out.output, "reported 2 installed app(s) in " + std::to_string(ms) + "ms");
}

TEST_F(ScanUploadTest, EventLogReportAndSummary) {
  tools_.rule({{"tool", "powershell"},
               {"stdout",
                "System|Kernel-Power|41|Critical|2026-12-16T05:00:00.0000000Z|Rebooted without a "
                "clean shutdown.\r\n"}});
  const auto out = run(doEventLogScan, "eventlog_scan");
  ASSERT_FALSE(out.error) << out.error->message();
  const std::string body = onlyReport("eventlog_report");
  const std::int64_t ms = json::parse(body)["duration_ms"].get<std::int64_t>();
  EXPECT_EQ(body,
            R"({"os":"windows","events":[{"log":"System","provider":"Kernel-Power","event_id":41,)"
            R"("level":"Critical","time_utc":"2026-12-16T05:00:00.0000000Z",)"
            R"("message":"Rebooted without a clean shutdown."}],"duration_ms":)" +
                std::to_string(ms) + "}");
  EXPECT_EQ(out.output, "reported 1 event(s) in " + std::to_string(ms) + "ms");
}

TEST_F(ScanUploadTest, ComplianceReportAndSummaryCountOnlyPassAndFail) {
  // WIN-1.1 .. WIN-7.1 in order: four pass, two fail, one error.
  const char* answers[] = {"1", "True", "1", "True", "On", "2", ""};
  const auto& baseline = complianceBaseline();
  for (std::size_t i = 0; i < baseline.size(); ++i) {
    tools_.rule({{"tool", "powershell"},
                 {"args", {"-NoProfile", "-Command", std::string(baseline[i].query)}},
                 {"stdout", answers[i]}});
  }
  const auto out = run(doComplianceScan, "compliance_scan", "{}");
  ASSERT_FALSE(out.error) << out.error->message();
  const std::string body = onlyReport("compliance_report");
  const json doc = json::parse(body);
  EXPECT_EQ(doc["machine_id"], hoststate::machineID());
  EXPECT_EQ(doc["hostname"], hoststate::hostNames().Hostname);
  EXPECT_EQ(doc["score"], 57);
  ASSERT_EQ(doc["checks"].size(), 7u);
  EXPECT_EQ(doc["checks"][5]["result"], "fail");
  EXPECT_EQ(doc["checks"][6]["result"], "error");
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(body);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"machine_id", "hostname", "os", "benchmark", "checks",
                                            "score", "duration_ms", "scanned_at"}));
  EXPECT_EQ(out.output, "kovo-base-1: 4/6 passing (2 failing) in " +
                            std::to_string(doc["duration_ms"].get<int>()) + "ms");
}

TEST_F(ScanUploadTest, AllSevenPassing) {
  const char* answers[] = {"1", "False", "1", "True", "1", "0", "False"};
  const auto& baseline = complianceBaseline();
  for (std::size_t i = 0; i < baseline.size(); ++i) {
    tools_.rule({{"tool", "powershell"},
                 {"args", {"-NoProfile", "-Command", std::string(baseline[i].query)}},
                 {"stdout", answers[i]}});
  }
  const auto out = run(doComplianceScan, "compliance_scan");
  const json doc = json::parse(onlyReport("compliance_report"));
  EXPECT_EQ(doc["score"], 100);
  EXPECT_TRUE(out.output.starts_with("kovo-base-1: 7/7 passing (0 failing) in ")) << out.output;
}

TEST_F(ScanUploadTest, AFailedUploadFailsTheScan) {
  struct Case {
    const char* action;
    commands::Handler handler;
    const char* type;
    int exitCode;
    const char* error;
  };
  const Case cases[] = {
      {"patch_report", doPatchScan, "patch_scan", -1,
       "patch scan ran but report upload failed: report HTTP 403"},
      {"software_report", doSoftwareScan, "software_scan", -1,
       "software scan ran but report upload failed: report HTTP 403"},
      {"eventlog_report", doEventLogScan, "eventlog_scan", -1,
       "event-log scan ran but report upload failed: report HTTP 403"},
      {"compliance_report", doComplianceScan, "compliance_scan", -1,
       "compliance scan ran but upload failed: report HTTP 403"},
      {"backup_report", doBackupScan, "backup_scan", -1,
       "backup scan ran but report upload failed: report HTTP 403"},
      {"config_report", doConfigScan, "config_scan", -1,
       "config scan ran but report upload failed: report HTTP 403"},
      {"smart_report", doSmartScan, "smart_scan", -1,
       "smart scan ran but report upload failed: report HTTP 403"},
      // The upload's own error, exit code 1.
      {"usb_report", doUsbScan, "usb_scan", 1, "report HTTP 403"},
  };
  tools_.rule({{"stdout", ""}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    portal_.injectFault(c.action, devportal::Fault{.status = 403});
    const auto out = run(c.handler, c.type);
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_EQ(out.output, "");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), c.error);
    EXPECT_TRUE(portal_.reports(c.action).empty());
  }
}

TEST_F(ScanUploadTest, BackupReportAndSummary) {
  tools_.rule(
      {{"tool", "powershell"}, {"stdout", "Veeam Agent for Microsoft Windows|Running\r\n"}});
  tools_.rule({{"stdout", ""}});  // wbadmin is not there at all
  const auto out = run(doBackupScan, "backup_scan");
  ASSERT_FALSE(out.error) << out.error->message();
  const std::string body = onlyReport("backup_report");
  const auto ms = json::parse(body)["duration_ms"].get<std::int64_t>();
  EXPECT_EQ(
      body,
      R"({"os":"windows","jobs":[{"provider":"Veeam Agent for Microsoft Windows",)"
      R"("job_name":"Veeam Agent for Microsoft Windows","status":"healthy","encrypted":false,)"
      R"("offsite":true}],"duration_ms":)" +
          std::to_string(ms) + "}");
  EXPECT_EQ(out.output, "reported 1 backup job(s) in " + std::to_string(ms) + "ms");
}

TEST_F(ScanUploadTest, ConfigReportAndSummary) {
  tools_.install({"netsh"});
  tools_.rule(
      {{"tool", "netsh"},
       {"stdout",
        "Domain Profile Settings:\r\nState ON\r\nPublic Profile Settings:\r\nState OFF\r\n"}});
  tools_.rule({{"contains", "Win32_Service"}, {"stdout", "Spooler\r\nAudiosrv\r\n"}});
  tools_.rule({{"contains", "Get-LocalGroupMember"}, {"stdout", "PC\\Administrator\r\n"}});
  tools_.rule({{"contains", "Win32_OperatingSystem"}, {"stdout", "10.0.26100\r\n"}});
  const auto out = run(doConfigScan, "config_scan");
  ASSERT_FALSE(out.error) << out.error->message();
  const std::string body = onlyReport("config_report");
  const auto ms = json::parse(body)["duration_ms"].get<std::int64_t>();
  EXPECT_EQ(
      body,
      R"({"os":"windows","snapshot":{"os_version":"10.0.26100","firewall":"off",)"
      R"("services":["Audiosrv","Spooler"],"local_admins":["PC\\Administrator"]},"duration_ms":)" +
          std::to_string(ms) + "}");
  EXPECT_EQ(out.output,
            "captured config snapshot (2 services, 1 admins) in " + std::to_string(ms) + "ms");
}

TEST_F(ScanUploadTest, SmartReportAndSummary) {
  tools_.rule(
      {{"tool", "powershell"},
       {"stdout", R"([{"device_id":"0","health_status":"Healthy","reallocated_sectors":0},)"
                  R"({"device_id":"1","health_status":"Healthy","reallocated_sectors":5}])"}});
  const auto out = run(doSmartScan, "smart_scan");
  ASSERT_FALSE(out.error) << out.error->message();
  const json doc = json::parse(onlyReport("smart_report"));
  EXPECT_EQ(doc["machine_id"], hoststate::machineID());
  ASSERT_EQ(doc["disks"].size(), 2u);
  EXPECT_EQ(doc["disks"][1]["reallocated_sectors"], 5);
  EXPECT_EQ(out.output, "reported 2 disk(s) \xE2\x80\x94 worst: 1 with 5 reallocated in " +
                            std::to_string(doc["duration_ms"].get<int>()) + "ms");
}

TEST_F(ScanUploadTest, NoDisksIsANullListWithoutSuffix) {
  tools_.rule({{"tool", "powershell"}, {"stdout", "null\r\n"}});
  const auto out = run(doSmartScan, "smart_scan");
  const json doc = json::parse(onlyReport("smart_report"));
  EXPECT_TRUE(doc["disks"].is_null());
  EXPECT_EQ(out.output,
            "reported 0 disk(s) in " + std::to_string(doc["duration_ms"].get<int>()) + "ms");
}

TEST_F(ScanUploadTest, UsbReportAndSummary) {
  tools_.rule(
      {{"tool", "powershell"},
       {"stdout", R"({"FriendlyName":"Kingston DataTraveler","Class":"DiskDrive","Status":"OK",)"
                  R"("InstanceId":"USBSTOR\\DISK&VEN_KINGSTON\\1"})"}});
  const auto out = run(doUsbScan, "usb_scan");
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(
      onlyReport("usb_report"),
      R"({"count":1,"devices":[{"id":"USBSTOR\\DISK\u0026VEN_KINGSTON\\1","is_storage":true,)"
      R"("name":"Kingston DataTraveler","status":"OK","type":"DiskDrive"}],"os":"windows","storage_count":1})");
  EXPECT_EQ(out.output, "reported 1 USB device(s), 1 storage");
}

TEST_F(ScanUploadTest, FilePullSendsUpTo10MiB) {
  kovo::testing::TempDir dir;
  const struct {
    std::size_t size;
    std::size_t sent;
    bool truncated;
  } cases[] = {{0, 0, false},
               {kFilePullLimit, kFilePullLimit, false},
               {kFilePullLimit + 1, kFilePullLimit, true}};
  std::size_t uploads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.file("pull-" + std::to_string(c.size) + ".bin");
    std::ofstream(path, std::ios::binary) << std::string(c.size, 'z');
    const auto out = run(doFilePull, "file_pull", json{{"path", path}}.dump());
    ASSERT_FALSE(out.error) << out.error->message();
    EXPECT_EQ(out.output, "uploaded pull-" + std::to_string(c.size) + ".bin (" +
                              std::to_string(c.sent) + " bytes)" +
                              (c.truncated ? " [truncated to 10MB]" : ""));
    const auto reports = portal_.reports("file_pull_upload");
    ASSERT_EQ(reports.size(), ++uploads);
    const std::string& body = reports.back().body;
    const std::string bytes(c.sent, 'z');
    const std::string b64 = base64::encode(bytes);
    EXPECT_EQ(body, R"({"b64":")" + b64 + R"(","command_id":7,"name":"pull-)" +
                        std::to_string(c.size) + R"(.bin","path":)" + json(path).dump() +
                        R"(,"sha256":")" + toHex(platform::crypto::sha256(bytes)) + R"(","size":)" +
                        std::to_string(c.sent) + R"(,"truncated":)" +
                        (c.truncated ? "true" : "false") + "}");
  }
}

TEST_F(ScanUploadTest, FilePullFailuresUploadNothing) {
  kovo::testing::TempDir dir;
  const struct {
    std::string payload;
    std::string error;  // the start of it
  } cases[] = {
      {"", "path required"},
      {R"({"path":""})", "path required"},
      {json{{"path", dir.path()}}.dump(), "path is a directory, not a file"},
      {json{{"path", dir.file("gone")}}.dump(), "stat " + dir.file("gone") + ": "},
      // Opens, then every read fails: never uploaded as an empty file.
      {R"({"path":"/proc/self/mem"})", "read /proc/self/mem: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto out = run(doFilePull, "file_pull", c.payload);
    EXPECT_EQ(out.exitCode, 1);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->message().starts_with(c.error)) << out.error->message();
  }
  std::ofstream(dir.file("ok.txt")) << "ok";
  portal_.injectFault("file_pull_upload", devportal::Fault{.status = 403});
  const auto refused = run(doFilePull, "file_pull", json{{"path", dir.file("ok.txt")}}.dump());
  EXPECT_EQ(refused.exitCode, 1);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message(), "upload failed: report HTTP 403");
  EXPECT_TRUE(portal_.reports("file_pull_upload").empty());
}

}  // namespace
}  // namespace kovo::scans
