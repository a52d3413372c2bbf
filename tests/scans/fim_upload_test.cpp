// fim_scan, ransomware_scan and tamper_check as the development portal
// receives them: one document per watch, compared key by key, the
// summaries, and an upload that does not go through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_tools.h"
#include "hoststate/inventory.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "portal/identity.h"
#include "scan_portal.h"
#include "scans/fim_scan.h"
#include "scans/ransomware_scan.h"
#include "scans/tamper_check.h"
#include "scans/tree_walk.h"

namespace kovo::scans {
namespace {

namespace fs = std::filesystem;
using kovo::testing::FakeTools;
using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;
using nlohmann::ordered_json;

class FimUploadTest : public testing::ScanPortalTest {
 protected:
  void SetUp() override {
    commandId_ = 9;
    tools_.install({"sc", "schtasks"});
    ScanPortalTest::SetUp();
  }

  std::vector<ordered_json> documents(const std::string& action) {
    std::vector<ordered_json> out;
    for (const auto& r : portal_.reports(action)) out.push_back(ordered_json::parse(r.body));
    return out;
  }

  // Compares key by key, in order, so a failure names the key.
  static void expectSameDocument(const ordered_json& got, const ordered_json& want) {
    std::vector<std::string> gotKeys, wantKeys;
    for (const auto& [k, v] : got.items()) gotKeys.push_back(k);
    for (const auto& [k, v] : want.items()) wantKeys.push_back(k);
    EXPECT_EQ(gotKeys, wantKeys);
    for (const auto& [k, v] : want.items()) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got.value(k, ordered_json()), v);
    }
  }
};

TEST_F(FimUploadTest, OneReportPerWatchKeyByKey) {
  TempDir tree;
  std::ofstream(fsPath(tree.file("hosts")), std::ios::binary) << "127.0.0.1 localhost\n";
  std::ofstream(fsPath(tree.file("notes.tmp")), std::ios::binary) << "skip";
  const std::string payload =
      ordered_json{{"watches",
                    {{{"path", tree.path()}, {"recursive", false}, {"excludes", {"*.tmp"}}},
                     {{"path", tree.file("missing")}, {"recursive", true}, {"max_files", 9}}}}}
          .dump();
  const auto out = run(doFimScan, "fim_scan", payload);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "fim: 2 watches, 1 files hashed");

  const auto docs = documents("fim_report");
  ASSERT_EQ(docs.size(), 2u);
  const std::string hosts = tree.file("hosts");
  ordered_json entry;
  entry["path"] = hosts;
  entry["sha256"] = hashFile(hosts).value();
  entry["size"] = 20;
  entry["modified"] = docs[0]["entries"][0]["modified"];
  ordered_json first;
  first["machine_id"] = hoststate::machineID();
  first["hostname"] = hoststate::hostNames().Hostname;
  first["watch"] = ordered_json{
      {"path", tree.path()}, {"recursive", false}, {"excludes", ordered_json::array({"*.tmp"})}};
  first["entries"] = ordered_json::array({entry});
  first["duration_ms"] = docs[0]["duration_ms"];
  first["scanned_at"] = docs[0]["scanned_at"];
  expectSameDocument(docs[0], first);
  EXPECT_EQ(docs[0]["entries"][0]["modified"].get<std::string>().size(), 20u);

  ordered_json second = first;
  second["watch"] =
      ordered_json{{"path", tree.file("missing")}, {"recursive", true}, {"max_files", 9}};
  second["entries"] = nullptr;
  second["duration_ms"] = docs[1]["duration_ms"];
  second["scanned_at"] = docs[1]["scanned_at"];
  expectSameDocument(docs[1], second);
}

TEST_F(FimUploadTest, EmptyPayloadScansBothDefaultWatches) {
  for (const char* payload : {"", "{}"}) {
    SCOPED_TRACE(payload);
    const auto before = portal_.reports("fim_report").size();
    const auto out = run(doFimScan, "fim_scan", payload);
    EXPECT_EQ(out.output, "fim: 2 watches, 0 files hashed");
    const auto docs = documents("fim_report");
    ASSERT_EQ(docs.size(), before + 2);
    EXPECT_EQ(docs[before]["watch"]["path"], "C:\\Windows\\System32\\drivers\\etc");
    EXPECT_EQ(docs[before + 1]["watch"]["includes"].size(), 4u);
    EXPECT_TRUE(docs[before]["entries"].is_null());
  }
}

TEST_F(FimUploadTest, AFailedUploadStopsAtThatWatch) {
  portal_.injectFault("fim_report", devportal::Fault{.status = 403});
  const auto out =
      run(doFimScan, "fim_scan", R"({"watches":[{"path":"/no/\"such"},{"path":"/other"}]})");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_EQ(out.error->message(), R"(fim watch "/no/\"such" upload failed: report HTTP 403)");
  int attempts = 0;
  for (const auto& r : portal_.requestLog()) attempts += r.action == "fim_report" ? 1 : 0;
  EXPECT_EQ(attempts, 1);  // the second watch was never scanned
}

TEST_F(FimUploadTest, RansomwareDocumentAndSummary) {
  TempDir home;
  const std::string docs = platform::joinPath({home.path(), "Documents"});
  fs::create_directories(fsPath(docs));
  for (const char* name : {"a.locked", "b.locked", "HOW_TO_DECRYPT.html"}) {
    std::ofstream(fsPath(platform::joinPath({docs, name}))) << "x";
  }
  ScopedEnv profile("USERPROFILE", home.path());
  const auto out = run(doRansomwareScan, "ransomware_scan", "ignored");
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.output, "scanned 3 files, 3 recent mods, 2 suspicious, 1 notes \u2014 risk 36");
  const auto got = documents("ransomware_report");
  ASSERT_EQ(got.size(), 1u);
  ordered_json want;
  want["os"] = "windows";
  want["ransom_notes"] = ordered_json::array({platform::joinPath({docs, "HOW_TO_DECRYPT.html"})});
  want["recent_modified"] = 3;
  want["risk"] = 36;
  want["scanned"] = 3;
  want["suspicious_extensions"] = ordered_json::array(
      {platform::joinPath({docs, "a.locked"}), platform::joinPath({docs, "b.locked"})});
  expectSameDocument(got[0], want);

  portal_.injectFault("ransomware_report", devportal::Fault{.status = 404});
  const auto failed = run(doRansomwareScan, "ransomware_scan");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.error->message(), "report HTTP 404");
}

TEST_F(FimUploadTest, TamperDocumentAndSummary) {
  tools_.rule(
      {{"tool", "sc"}, {"args", {"query", "KovolanRMM"}}, {"stdout", "STATE : 4  RUNNING\r\n"}});
  tools_.rule({{"tool", "sc"},
               {"args", {"qc", "KovolanRMM"}},
               {"stdout", "START_TYPE : 2   AUTO_START\r\n"}});
  TempDir configDir;
  ScopedEnv env("KOVO_RMM_CONFIG_DIR", configDir.path());
  const auto out = run(doTamperCheck, "tamper_check");
  ASSERT_FALSE(out.error) << out.error->message();
  const auto got = documents("tamper_report");
  ASSERT_EQ(got.size(), 1u);
  const std::string sha = got[0]["sample"]["binary_sha256"].get<std::string>();
  EXPECT_EQ(sha, hashFile(platform::currentExecutablePath().value()).value());
  EXPECT_EQ(out.output, "svc=running autostart=enabled sha=" + sha.substr(0, 8) + ".. in " +
                            std::to_string(got[0]["duration_ms"].get<int>()) + "ms");
  ordered_json sample = got[0]["sample"];
  EXPECT_EQ(sample["service_status"], "running");
  EXPECT_EQ(sample["auto_start"], "enabled");
  EXPECT_EQ(sample["config_present"], false);
  EXPECT_FALSE(sample.contains("config_modified"));
  EXPECT_EQ(sample["agent_version"], "1.26.0");
  EXPECT_EQ(got[0]["machine_id"], hoststate::machineID());

  portal_.injectFault("tamper_report", devportal::Fault{.status = 403});
  const auto failed = run(doTamperCheck, "tamper_check");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.exitCode, -1);
  EXPECT_EQ(failed.error->message(), "tamper check ran but upload failed: report HTTP 403");
}

}  // namespace
}  // namespace kovo::scans
