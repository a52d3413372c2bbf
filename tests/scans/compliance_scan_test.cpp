// The seven baseline checks: their queries as PowerShell receives them,
// their ratings, the evidence and the score.
#include "scans/compliance_scan.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_tools.h"
#include "hoststate/inventory.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;
using Args = std::vector<std::string>;

// powershell.exe under its own name on both targets.
void installPowerShell(FakeTools& tools) {
#ifdef _WIN32
  tools.install({"powershell"});
#else
  tools.install({"powershell.exe"});
#endif
}

const BaselineCheck& check(std::string_view id) {
  for (const auto& c : complianceBaseline())
    if (c.id == id) return c;
  throw std::out_of_range(std::string(id));
}

TEST(ComplianceRatingTest, EachCheckOnItsPassingFailingAndOddAnswers) {
  struct Case {
    const char* id;
    const char* output;
    const char* result;
  };
  const Case cases[] = {
      {"WIN-1.1", "1\r\n", "pass"}, {"WIN-1.1", "0", "fail"},         {"WIN-1.1", "", "error"},
      {"WIN-1.1", "01", "error"},   {"WIN-2.1", "False\r\n", "pass"}, {"WIN-2.1", "True", "fail"},
      {"WIN-2.1", "yes", "error"},  {"WIN-3.1", "1", "pass"},         {"WIN-3.1", "0", "fail"},
      {"WIN-3.1", "2", "error"},    {"WIN-4.1", "TRUE", "pass"},      {"WIN-4.1", "false", "fail"},
      {"WIN-4.1", "", "error"},     {"WIN-5.1", "On", "pass"},        {"WIN-5.1", "1", "pass"},
      {"WIN-5.1", "Off", "fail"},   {"WIN-5.1", "0", "fail"},         {"WIN-5.1", "", "error"},
      {"WIN-6.1", "0\r\n", "pass"}, {"WIN-6.1", "2", "fail"},         {"WIN-6.1", "3", "fail"},
      {"WIN-6.1", "", "error"},     {"WIN-6.1", "-1", "error"},       {"WIN-6.1", "two", "error"},
      {"WIN-6.1", "00", "error"},   {"WIN-7.1", "False", "pass"},     {"WIN-7.1", "True", "fail"},
      {"WIN-7.1", "\r\n", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " on \"" + c.output + "\"");
    EXPECT_EQ(rateCheck(check(c.id), c.output), c.result);
  }
}

TEST(ComplianceRatingTest, ScoreCountsErrorsAgainstAndSkipsNotApplicable) {
  auto checks = [](std::initializer_list<const char*> results) {
    std::vector<ComplianceCheck> list;
    for (const char* r : results) list.push_back(ComplianceCheck{.result = r});
    return list;
  };
  EXPECT_EQ(complianceScore(checks({"pass", "pass", "pass", "pass", "fail", "fail", "error"})), 57);
  EXPECT_EQ(complianceScore(checks({"pass", "pass", "pass", "pass", "pass", "pass", "pass"})), 100);
  EXPECT_EQ(complianceScore(checks({"pass", "not_applicable"})), 100);
  EXPECT_EQ(complianceScore(checks({"not_applicable"})), 0);
  EXPECT_EQ(complianceScore({}), 0);
}

TEST(ComplianceScanTest, RunsEachQueryInOrderAndRecordsTheEvidence) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  installPowerShell(tools);
  const char* answers[] = {"1", "True", "1", "True", "On", "2", ""};
  const auto& baseline = complianceBaseline();
  ASSERT_EQ(baseline.size(), 7u);
  for (std::size_t i = 0; i < baseline.size(); ++i) {
    tools.rule({{"tool", "powershell"},
                {"args", Args{"-NoProfile", "-Command", std::string(baseline[i].query)}},
                {"stdout", std::string("  ") + answers[i] + "\r\n"}});
  }
  const ComplianceReport report = runComplianceChecks();
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 7u);
  const char* queries[] = {
      "(Get-ItemProperty -Path "
      "HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System -Name "
      "EnableLUA -EA SilentlyContinue).EnableLUA",
      "(Get-SmbServerConfiguration -EA SilentlyContinue).EnableSMB1Protocol",
      "(Get-ItemProperty -Path 'HKLM:\\System\\CurrentControlSet\\Control\\Terminal "
      "Server\\WinStations\\RDP-Tcp' "
      "-Name UserAuthentication -EA SilentlyContinue).UserAuthentication",
      "(Get-MpComputerStatus -EA SilentlyContinue).RealTimeProtectionEnabled",
      "(Get-BitLockerVolume -MountPoint $env:SystemDrive -EA SilentlyContinue).ProtectionStatus",
      "(Get-NetFirewallProfile -EA SilentlyContinue | Where-Object {$_.Enabled -eq $false} | "
      "Measure-Object).Count",
      "(Get-LocalUser -Name Guest -EA SilentlyContinue).Enabled",
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].tool, "powershell");
    EXPECT_EQ(calls[i].args, (Args{"-NoProfile", "-Command", queries[i]}));
  }

  const json doc = json::parse(toJson(report));
  EXPECT_EQ(doc["machine_id"], hoststate::machineID());
  EXPECT_EQ(doc["os"], "windows");
  EXPECT_EQ(doc["benchmark"], "kovo-base-1");
  EXPECT_EQ(doc["score"], 57);  // 4 pass, 2 fail, 1 error
  EXPECT_TRUE(std::regex_match(doc["scanned_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  const json want = json::parse(R"J([
    {"id":"WIN-1.1","title":"UAC enabled (EnableLUA=1)","category":"account","severity":"high","result":"pass",
     "evidence":"EnableLUA=1",
     "remediation":"Set HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\EnableLUA=1"},
    {"id":"WIN-2.1","title":"SMBv1 disabled","category":"network","severity":"high","result":"fail",
     "evidence":"EnableSMB1Protocol=True","remediation":"Set-SmbServerConfiguration -EnableSMB1Protocol $false"},
    {"id":"WIN-3.1","title":"RDP requires Network Level Authentication","category":"remote","severity":"high",
     "result":"pass","evidence":"UserAuthentication=1",
     "remediation":"Set UserAuthentication=1 under HKLM:\\System\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp"},
    {"id":"WIN-4.1","title":"Defender real-time protection enabled","category":"endpoint","severity":"high",
     "result":"pass","evidence":"RealTimeProtectionEnabled=True",
     "remediation":"Set-MpPreference -DisableRealtimeMonitoring $false"},
    {"id":"WIN-5.1","title":"BitLocker enabled on system drive","category":"encryption","severity":"high",
     "result":"pass","evidence":"ProtectionStatus=On",
     "remediation":"Enable-BitLocker -MountPoint $env:SystemDrive -EncryptionMethod XtsAes256"},
    {"id":"WIN-6.1","title":"Windows Firewall enabled on all profiles","category":"network","severity":"medium",
     "result":"fail","evidence":"disabled profiles=2",
     "remediation":"Set-NetFirewallProfile -Profile Domain,Public,Private -Enabled True"},
    {"id":"WIN-7.1","title":"Guest account disabled","category":"account","severity":"medium","result":"error",
     "evidence":"Enabled=","remediation":"Disable-LocalUser -Name Guest"}
  ])J");
  EXPECT_EQ(doc["checks"], want);
  // Keys in their order.
  EXPECT_TRUE(toJson(report).starts_with(R"({"machine_id":)"));
  EXPECT_NE(
      toJson(report).find(
          R"J(,"checks":[{"id":"WIN-1.1","title":"UAC enabled (EnableLUA=1)","category":"account",)J"
          R"("severity":"high","result":"pass","evidence":"EnableLUA=1","remediation":)"),
      std::string::npos);
}

TEST(ComplianceScanTest, AQueryThatCannotRunRatesError) {
  FakeTools tools(FakeTools::PathMode::kOnly);  // no powershell.exe at all
  const auto checks = winComplianceChecks();
  ASSERT_EQ(checks.size(), 7u);
  for (const auto& c : checks) {
    EXPECT_EQ(c.result, "error") << c.id;
    EXPECT_FALSE(c.evidence.empty());
  }
}

}  // namespace
}  // namespace kovo::scans
