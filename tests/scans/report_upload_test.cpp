// Each scan's report as the development portal receives it, its summary and
// its one failure: an upload that does not go through.
#include <gtest/gtest.h>

#include "devportal.h"
#include "fake_tools.h"
#include "portal/identity.h"
#include "scans/patch_scan.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;

class ScanUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.install({"powershell", "powershell.exe"});
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
  }

  commands::Outcome run(const commands::Handler& handler, std::string type, std::string payload = "") {
    command_ = portal::Command{7, std::move(type), std::move(payload), ""};
    return handler(commands::CommandContext{config_, command_});
  }

  // The one report of the action, as text.
  std::string onlyReport(const std::string& action) {
    const auto reports = portal_.reports(action);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? "" : reports[0].body;
  }

  FakeTools tools_{FakeTools::PathMode::kOnly};
  kovo::testing::TempDir state_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
};

TEST_F(ScanUploadTest, PatchReportAndSummary) {
  tools_.rule({{"tool", "powershell"}, {"stdout", "g1|5001|Fix|Critical|Security|10\r\ng2||Two|low|Tools|1\r\n"}});
  const auto out = run(doPatchScan, "patch_scan", "ignored, not JSON");
  ASSERT_FALSE(out.error) << out.error->message();
  const json doc = json::parse(onlyReport("patch_report"));
  const std::int64_t ms = doc["duration_ms"].get<std::int64_t>();
  EXPECT_EQ(onlyReport("patch_report"),
            R"({"os":"windows","patches":[)"
            R"({"uid":"g1","kb":"KB5001","title":"Fix","severity":"critical","category":"Security","size_mb":10},)"
            R"({"uid":"g2","kb":"","title":"Two","severity":"low","category":"Tools","size_mb":1}],)"
            R"("duration_ms":)" + std::to_string(ms) + "}");
  EXPECT_EQ(out.output, "reported 2 pending patch(es) in " + std::to_string(ms) + "ms");
}

TEST_F(ScanUploadTest, NoPendingPatchesIsAnUploadedNullList) {
  tools_.rule({{"tool", "powershell"}, {"stdout", ""}});
  const auto out = run(doPatchScan, "patch_scan");
  const json doc = json::parse(onlyReport("patch_report"));
  EXPECT_TRUE(doc["patches"].is_null());
  EXPECT_FALSE(doc.contains("error"));
  EXPECT_EQ(out.output, "reported 0 pending patch(es) in " + std::to_string(doc["duration_ms"].get<int>()) + "ms");
}

TEST_F(ScanUploadTest, AFailedUploadFailsTheScan) {
  struct Case {
    const char* action;
    commands::Handler handler;
    const char* type;
    const char* error;
  };
  const Case cases[] = {
      {"patch_report", doPatchScan, "patch_scan", "patch scan ran but report upload failed: report HTTP 403"},
  };
  tools_.rule({{"stdout", ""}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    portal_.injectFault(c.action, devportal::Fault{.status = 403});
    const auto out = run(c.handler, c.type);
    EXPECT_EQ(out.exitCode, -1);
    EXPECT_EQ(out.output, "");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), c.error);
    EXPECT_TRUE(portal_.reports(c.action).empty());
  }
}

}  // namespace
}  // namespace kovo::scans
