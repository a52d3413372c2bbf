// The host scans through the built agent (natively and under wine), with
// PowerShell as a stand-in: each command's result and report on the
// development portal, and the patchscan and swscan printers.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "base/json_parse.h"

namespace kovo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HostScanAgentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (kind().wine) {
      tools_.emplace(FakeTools::ForWine{fs::path(kind().executable).parent_path().string()});
      tools_->install({"powershell", "shutdown", "reg", "wbadmin"});
    } else {
      tools_.emplace();
      tools_->install({"powershell", "powershell.exe", "shutdown", "reg", "wbadmin"});
    }
  }

  std::optional<FakeTools> tools_;
};

TEST_P(HostScanAgentTest, EachScanReportsAndSumsUp) {
  const std::string key = enrollAgent();
  tools_->rule(
      {{"contains", "Microsoft.Update.Session"},
       {"stdout",
        "9f1c-aa|5034441|2024-01 Cumulative Update | x64|Important|Security Updates|612\r\n"}});
  tools_->rule({{"contains", "CurrentVersion\\Uninstall"},
                {"stdout",
                 "Contoso \xC3\x89"
                 "diteur|4.2|Contoso|20240301\r\nContoso \xC3\x89"
                 "diteur|4.2|Contoso|\r\n"}});
  tools_->rule({{"contains", "Get-WinEvent"},
                {"stdout",
                 "Application|MsiInstaller|11708|Error|2026-12-16T03:04:05.0000000Z|Install failed "
                 "| code 1603\r\n"}});
  tools_->rule({{"contains", "EnableLUA"}, {"stdout", "1\r\n"}});
  tools_->rule({{"contains", "Get-NetFirewallProfile"}, {"stdout", "1\r\n"}});
  tools_->rule({{"tool", "powershell"}, {"stdout", ""}});

  const std::vector<std::pair<std::string, std::string>> queued = {
      {"patch_scan", ""}, {"software_scan", ""}, {"eventlog_scan", ""}, {"compliance_scan", ""}};
  std::vector<std::int64_t> ids;
  for (const auto& [type, payload] : queued)
    ids.push_back(portal_->queueCommand(key, type, payload).value().id);
  const auto r = agent({"once"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;

  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 4u);
  std::map<std::int64_t, std::string> byId;
  for (const auto& result : results) {
    EXPECT_EQ(result.status, "done") << result.result;
    byId[result.commandId] = result.result;
  }
  EXPECT_TRUE(byId[ids[0]].starts_with("reported 1 pending patch(es) in ")) << byId[ids[0]];
  EXPECT_TRUE(byId[ids[1]].starts_with("reported 1 installed app(s) in ")) << byId[ids[1]];
  EXPECT_TRUE(byId[ids[2]].starts_with("reported 1 event(s) in ")) << byId[ids[2]];
  // UAC passes, the firewall fails, the other five read nothing: errors.
  EXPECT_TRUE(byId[ids[3]].starts_with("kovo-base-1: 1/2 passing (1 failing) in ")) << byId[ids[3]];

  const auto one = [&](const std::string& action) {
    const auto reports = portal_->reports(action);
    EXPECT_EQ(reports.size(), 1u) << action;
    return reports.empty() ? json() : json::parse(reports[0].body);
  };
  EXPECT_EQ(
      one("patch_report")["patches"],
      json::parse(R"([{"uid":"9f1c-aa","kb":"KB5034441","title":"2024-01 Cumulative Update | x64",)"
                  R"("severity":"important","category":"Security Updates","size_mb":612}])"));
  EXPECT_EQ(one("software_report")["software"],
            json::parse("[{\"name\":\"Contoso \xC3\x89"
                        "diteur\",\"version\":\"4.2\",\"publisher\":\"Contoso\","
                        "\"install_date\":\"20240301\",\"source\":\"registry\"}]"));
  EXPECT_EQ(
      one("eventlog_report")["events"],
      json::parse(
          R"([{"log":"Application","provider":"MsiInstaller","event_id":11708,"level":"Error",)"
          R"("time_utc":"2026-12-16T03:04:05.0000000Z","message":"Install failed | code 1603"}])"));
  const json compliance = one("compliance_report");
  EXPECT_EQ(compliance["score"], 14);  // 1 of 7
  EXPECT_EQ(compliance["checks"][5]["evidence"], "disabled profiles=1");
}

TEST_P(HostScanAgentTest, PatchInstallRefusesAnUnsafeIdentityAndRunsNothing) {
  const std::string key = enrollAgent();
  tools_->rule({{"stdout", "installed 1 update(s); resultCode=2; reboot=True"}});
  const auto unsafe =
      portal_
          ->queueCommand(key, "patch_install",
                         R"({"kbs":["ok-1","x');Stop-Computer;('"],"allow_reboot":true})")
          .value();
  const auto bad = portal_->queueCommand(key, "patch_install", R"({"kbs":"ok-1"})").value();
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) {
    EXPECT_EQ(result.status, "failed");
    if (result.commandId == unsafe.id)
      EXPECT_EQ(result.result, R"(unsafe patch id "x');Stop-Computer;('")");
    if (result.commandId == bad.id)
      EXPECT_TRUE(result.result.starts_with("bad payload: ")) << result.result;
  }
  for (const auto& call : tools_->calls()) {
    EXPECT_EQ(call.args.end(),
              std::find_if(call.args.begin(), call.args.end(), [](const std::string& a) {
                return a.find("UpdateColl") != std::string::npos;
              }));
    EXPECT_NE(call.tool, "shutdown");
  }
}

TEST_P(HostScanAgentTest, PatchInstallHandsTheRestartOn) {
  const std::string key = enrollAgent();
  tools_->rule({{"tool", "powershell"},
                {"contains", "UpdateColl"},
                {"stdout", "installed 1 update(s); resultCode=2; reboot=True"}});
  tools_->rule({{"tool", "shutdown"}, {"stdout", ""}});
  tools_->rule({{"stdout", ""}});
  portal_->queueCommand(key, "patch_install", R"({"kbs":["9f1c-aa"],"allow_reboot":true})").value();
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_EQ(results[0].result,
            "installed 1 update(s); resultCode=2; reboot=True \xE2\x80\x94 reboot scheduled");
  bool restarted = false;
  for (const auto& call : tools_->calls()) restarted = restarted || call.tool == "shutdown";
  EXPECT_TRUE(restarted);
}

TEST_P(HostScanAgentTest, PatchscanAndSwscanPrintTheirDocuments) {
  tools_->rule({{"contains", "Microsoft.Update.Session"}, {"stdout", "u1|1|T|low|C|2\r\n"}});
  tools_->rule({{"contains", "CurrentVersion\\Uninstall"}, {"stdout", ""}});
  const auto patches = agent({"patchscan"});
  ASSERT_EQ(patches.exitStatus, 0) << patches.errorOutput;
  const json p = json::parse(patches.output);
  EXPECT_EQ(
      p["patches"],
      json::parse(
          R"([{"uid":"u1","kb":"KB1","title":"T","severity":"low","category":"C","size_mb":2}])"));
  EXPECT_TRUE(patches.output.starts_with("{\n  \"os\": \"windows\",\n  \"patches\": ["))
      << patches.output;

  const auto software = agent({"swscan"});
  ASSERT_EQ(software.exitStatus, 0) << software.errorOutput;
  const json s = json::parse(software.output);
  EXPECT_TRUE(s["software"].is_null());
  EXPECT_EQ(s["os"], "windows");
}

TEST_P(HostScanAgentTest, UsbPolicyAndTheSecondScansThroughTheAgent) {
  const std::string key = enrollAgent();
  tools_->rule({{"tool", "reg"},
                {"args",
                 {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\USBSTOR", "/v", "Start", "/t",
                  "REG_DWORD", "/d", "3", "/f"}},
                {"stdout", "done\r\n"}});
  tools_->rule({{"tool", "reg"}, {"exit", 5}});
  tools_->rule({{"tool", "wbadmin"}, {"stdout", "Backup time: 2026-12-15 21:00\r\n"}});
  tools_->rule(
      {{"contains", "Get-PnpDevice"},
       {"stdout",
        R"({"FriendlyName":"Stick","Class":"DiskDrive","Status":"OK","InstanceId":"USBSTOR\\A"})"}});
  tools_->rule({{"stdout", ""}});
  const auto allow = portal_->queueCommand(key, "usb_policy_apply", R"({"mode":"allow"})").value();
  // Not JSON: blocks, which this reg refuses.
  const auto block = portal_->queueCommand(key, "usb_policy_apply", "garbage").value();
  const auto usb = portal_->queueCommand(key, "usb_scan", "").value();
  const auto backup = portal_->queueCommand(key, "backup_scan", "").value();
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  std::map<std::int64_t, devportal::ResultRecord> byId;
  for (const auto& r : portal_->results(key)) byId.emplace(r.commandId, r);
  ASSERT_EQ(byId.size(), 4u);
  EXPECT_EQ(byId.at(allow.id).status, "done");
  EXPECT_EQ(byId.at(allow.id).result, "USB mass-storage enabled (USBSTOR Start=3).\ndone\r\n");
  EXPECT_EQ(byId.at(block.id).status, "failed");
  EXPECT_EQ(byId.at(block.id).exitCode, 5);
  EXPECT_EQ(byId.at(block.id).result, "USB mass-storage policy not applied: reg exit status 5");
  EXPECT_EQ(byId.at(usb.id).result, "reported 1 USB device(s), 1 storage");
  EXPECT_TRUE(byId.at(backup.id).result.starts_with("reported 1 backup job(s) in "))
      << byId.at(backup.id).result;
  const auto reports = portal_->reports("backup_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body)["jobs"][0]["last_run_at"], "2026-12-15 21:00:00");

  const auto printed = agent({"backupscan"});
  ASSERT_EQ(printed.exitStatus, 0) << printed.errorOutput;
  EXPECT_EQ(json::parse(printed.output)["jobs"][0]["provider"], "Windows Server Backup");
}

INSTANTIATE_TEST_SUITE_P(Agents, HostScanAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
