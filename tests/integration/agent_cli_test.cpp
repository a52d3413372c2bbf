#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "platform/fs.h"

namespace kovo::testing {
namespace {

using devportal::Fault;
using devportal::SignMode;

TEST_P(AgentTest, EnrollStoresTrimmedServerAndNeverLogsTheSecret) {
  const std::string token = portal_->createToken();
  const auto r = agent({"--enroll-typo"});  // unknown: usage, exit 0
  EXPECT_EQ(r.exitStatus, 0);
  const auto enrolled = agent({"enroll", "-token=" + token, "--server", portal_->baseUrl() + "///"});
  ASSERT_EQ(enrolled.exitStatus, 0) << enrolled.errorOutput;
  const auto agentRecord = portal_->agent(portal_->latestAgentKey());
  ASSERT_TRUE(agentRecord.has_value());
  EXPECT_EQ(agentRecord->agentVersion, "1.26.0");
  EXPECT_EQ(enrolled.output, "Enrolled. agent_key=" + agentRecord->agentKey + " asset_id=" +
                                 std::to_string(agentRecord->assetId) + "\nConfig saved to " +
                                 agentPath(configDir_.file("config.json")) + "\n");
  const auto config = parseJson(configText()).value();
  EXPECT_EQ(config["server"], portal_->baseUrl());
  EXPECT_EQ(config["agent_secret"], agentRecord->agentSecret);
  EXPECT_EQ(config["checkin_interval"], 60);

  // Enrolling again warns and replaces the record; the secret stays out of the log.
  const auto again = agent({"enroll", "--token", portal_->createToken(), "--server", portal_->baseUrl()});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(again.errorOutput.find("already enrolled (asset #" + std::to_string(agentRecord->assetId) +
                                   ") \u2014 re-enrolling will create a new agent record"),
            std::string::npos)
      << again.errorOutput;
  for (const auto& out : {enrolled.output + enrolled.errorOutput, again.output + again.errorOutput}) {
    EXPECT_EQ(out.find(agentRecord->agentSecret), std::string::npos);
  }
}

TEST_P(AgentTest, EnrollFailuresLeaveNoConfig) {
  const std::string token = portal_->createToken();
  portal_->injectFault("enroll", Fault{.rawBody = std::string(300, 'z')}, 1);
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string stderrText;
  };
  const Case cases[] = {
      {{"enroll", "--token", token}, 1, "enroll requires --token and --server"},
      {{"enroll", "--server", portal_->baseUrl()}, 1, "enroll requires --token and --server"},
      {{"enroll", "--token", token, "--server", "http://192.0.2.10"}, 1,
       "enrollment failed: refusing to enroll: server URL must be https:// (got \"http://192.0.2.10\"; http is only "
       "allowed for localhost)"},
      {{"enroll", "--token", token, "--server", portal_->baseUrl()}, 1,
       "enrollment failed: enroll: bad response (HTTP 200): " + std::string(200, 'z') + "\u2026"},
      {{"enroll", "--token", "kov_not_issued", "--server", portal_->baseUrl()}, 1, "enrollment failed: enroll rejected: "},
      {{"enroll", "--bogus"}, 2, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    const auto r = agent(c.args);
    EXPECT_EQ(r.exitStatus, c.exit) << c.args.back();
    EXPECT_NE(r.errorOutput.find(c.stderrText), std::string::npos) << r.errorOutput;
  }
  EXPECT_EQ(configText(), "");
  for (const auto& entry : portal_->requestLog()) EXPECT_NE(entry.query.find("192.0.2.10"), 0u);
}

TEST_P(AgentTest, OnceRunsOnlyVerifiedCommandsEachIdOnce) {
  const std::string key = enrollAgent();
  const auto run = portal_->queueCommand(key, "restart_service", R"({"service":""})").value();
  const auto forged = portal_->queueCommand(key, "restart_service", R"({"service":""})", SignMode::kExplicit,
                                            std::string(64, '0')).value();
  auto upper = portal_->queueCommand(key, "kill_process", R"({"process":"x;y"})").value();
  std::string upperSig = upper.sig;
  for (char& c : upperSig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto upperCmd = portal_->queueCommand(key, "kill_process", R"({"process":"x;y"})", SignMode::kExplicit,
                                              upperSig).value();
  const auto unsignedCmd = portal_->queueCommand(key, "reboot", "", SignMode::kUnsigned).value();
  const auto unknown = portal_->queueCommand(key, "Reboot", "").value();
  ASSERT_TRUE(portal_->queueDuplicate(key, run.id).has_value());

  const auto r = agent({"once"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
  EXPECT_EQ(r.output, "check-in ok (server interval 60s, 7 command(s))\n");

  std::map<std::int64_t, devportal::ResultRecord> byId;
  const auto results = portal_->results(key);
  for (const auto& res : results) byId[res.commandId] = res;
  EXPECT_EQ(results.size(), 6u) << "the duplicate id reports once";
  const std::pair<std::int64_t, std::string> want[] = {
      {run.id, "no service name"},
      {forged.id, "command signature verification failed"},
      {upper.id, "invalid process name"},
      {upperCmd.id, "command signature verification failed"},
      {unsignedCmd.id, "unsigned command rejected (no signing key \u2014 agent will re-sync on next check-in)"},
      {unknown.id, "unknown command type \"Reboot\""},
  };
  for (const auto& [id, text] : want) {
    ASSERT_TRUE(byId.count(id)) << id;
    EXPECT_EQ(byId[id].result, text);
    EXPECT_EQ(byId[id].status, "failed");
    EXPECT_EQ(byId[id].exitCode, -1);
  }
}

TEST_P(AgentTest, ResultsAreCutAt55000Bytes) {
  const std::string key = enrollAgent();
  const std::string longType(60'000, 't');
  ASSERT_TRUE(portal_->queueCommand(key, longType, "").has_value());
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  const std::string full = "unknown command type \"" + longType + "\"";
  EXPECT_EQ(results[0].result, full.substr(0, 55'000) + "\u2026");
}

TEST_P(AgentTest, CheckinRefusalsAreFatalForOnce) {
  enrollAgent();
  portal_->injectFault("checkin", Fault{.status = 401, .keepBody = true}, 1);
  const auto denied = agent({"once"});
  EXPECT_EQ(denied.exitStatus, 1);
  EXPECT_NE(denied.errorOutput.find("check-in failed: auth rejected (HTTP 401) \u2014 agent may be deregistered"),
            std::string::npos)
      << denied.errorOutput;
  portal_->injectFault("checkin", Fault{.status = 500, .rawBody = "<html>oops</html>"}, 1);
  const auto broken = agent({"once"});
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_NE(broken.errorOutput.find("check-in failed: checkin failed: HTTP 500 Internal Server Error"),
            std::string::npos)
      << broken.errorOutput;
  TempDir empty;
  ScopedEnv elsewhere("KOVO_RMM_CONFIG_DIR", agentPath(empty.path()));
  const auto notEnrolled = agent({"once"});
  EXPECT_EQ(notEnrolled.exitStatus, 1);
  EXPECT_NE(notEnrolled.errorOutput.find("not enrolled: "), std::string::npos);
}

TEST_P(AgentTest, SigningKeyRotationRewritesTheConfig) {
  const std::string key = enrollAgent();
  const std::string newKey = portal_->rotateSigningKey(key, "rotated-key-\u00e9").value();
  const auto queued = portal_->queueCommand(key, "kill_process", "{}").value();  // signed with the new key
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  EXPECT_EQ(parseJson(configText()).value()["command_signing_key"], newKey);
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].commandId, queued.id);
  EXPECT_EQ(results[0].result, "no process name");
}

TEST_P(AgentTest, TrailerAndFileNameCarryTheEnrollment) {
  TempDir bin;
  const std::string suffix = kind().wine ? ".exe" : "";
  const std::string image = platform::readFile(kind().executable).value();

  const std::string trailerToken = portal_->createToken();
  const std::string withTrailer = bin.file("KovoAgent" + suffix);
  ASSERT_TRUE(platform::writePrivateFileAtomic(
                  withTrailer, image + "KOVOENROLLv1 {\"token\":\"" + trailerToken + "\",\"server\":\"" +
                                   portal_->baseUrl() + "/\"} KOVOENROLLEND")
                  .has_value());
  const std::string nameToken = portal_->createToken();
  const std::string named = bin.file(devportal::DevPortal::tokenFileName(nameToken, portal_->baseUrl()));
  ASSERT_TRUE(platform::writePrivateFileAtomic(named, image).has_value());
  std::filesystem::permissions(withTrailer, std::filesystem::perms::owner_all);
  std::filesystem::permissions(named, std::filesystem::perms::owner_all);

  const auto shownTrailer = runExecutable(withTrailer, {"printembed"}, std::chrono::milliseconds(60'000));
  EXPECT_EQ(shownTrailer.output, "embedded=true token=" + trailerToken + " server=" + portal_->baseUrl() + "\n");
  const auto shownName = runExecutable(named, {"printembed"}, std::chrono::milliseconds(60'000));
  EXPECT_EQ(shownName.output, "embedded=true token=" + nameToken + " server=" + portal_->baseUrl() + "\n");
  EXPECT_EQ(agent({"printembed"}).output, "embedded=false token= server=\n");

  // The run loop enrolls itself from the trailer and checks in.
  const auto ran = runExecutable(withTrailer, {"run"}, std::chrono::milliseconds(kind().wine ? 20'000 : 8'000));
  EXPECT_NE(ran.errorOutput.find("self-enrolled from embedded token (asset #"), std::string::npos) << ran.errorOutput;
  const std::string key = portal_->latestAgentKey();
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(portal_->agent(key)->token, trailerToken);
  EXPECT_TRUE(portal_->lastCheckin(key).has_value());
}

TEST_P(AgentTest, DoubleClickOfATokenCarryingCopyRelaunchesElevated) {
  if (kind().wine) GTEST_SKIP() << "the fake PowerShell is a Linux program here";
  TempDir bin;
  const std::string dir = bin.file("O'Brien tools");
  std::filesystem::create_directory(dir);
  const std::string copy = platform::joinPath({dir, "KovoAgent__" + portal_->createToken()});
  ASSERT_TRUE(platform::writePrivateFileAtomic(copy, platform::readFile(kind().executable).value()).has_value());
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

  FakeTools tools;
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}});
  ScopedEnv interactive("INVOCATION_ID", std::nullopt);
  const auto r = runExecutable(copy, {}, std::chrono::milliseconds(60'000));
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
  EXPECT_EQ(r.output,
            "Installing the Kovolan RMM Agent (a UAC prompt will appear)...\n"
            "Installer launched. The agent will appear in the MSP portal within ~1 minute.\n");
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  std::string literal = copy;
  literal.replace(literal.find('\''), 1, "''");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                                     "Start-Process -FilePath '" + literal +
                                                         "' -ArgumentList 'install' -Verb RunAs"}));

  FakeTools declined;  // the user declined the prompt
  declined.install({"powershell"});
  declined.rule({{"tool", "powershell"}, {"exit", 1}});
  const auto refused = runExecutable(copy, {}, std::chrono::milliseconds(60'000));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errorOutput.find("could not elevate to install: exit status 1"), std::string::npos)
      << refused.errorOutput;

  // Enrolled already: a double-click only shows the usage text.
  enrollAgent();
  EXPECT_TRUE(runExecutable(copy, {}, std::chrono::milliseconds(60'000)).output.starts_with("kovo-rmm-agent \u2014"));
}

TEST_P(AgentTest, DiagnosticAndHelperCommands) {
  const auto probe = agent({"probe"});
  EXPECT_EQ(probe.exitStatus, 0);
  const auto doc = parseJson(probe.output).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"inventory", "monitoring", "security", "telemetry"}));
  EXPECT_TRUE(probe.output.starts_with("{\n  \"inventory\": {"));

  const auto noHandoff = agent({"--webrtc-helper"});
  EXPECT_EQ(noHandoff.exitStatus, 1);
  EXPECT_NE(noHandoff.errorOutput.find("--webrtc-helper requires a handoff file path"), std::string::npos);
  const auto helper = agent({"--webrtc-helper", "handoff.json"});
  EXPECT_EQ(helper.exitStatus, 1);
  EXPECT_EQ(helper.output + helper.errorOutput, "");

  const auto help = agent({"enroll", "-h"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.errorOutput.find("enrollment token (kov_...)"), std::string::npos);
}

TEST_P(AgentTest, CertificatesAreVerified) {
  TempDir tlsState;
  devportal::DevPortal https(devportal::Options{.stateDir = tlsState.path(), .https = true});
  ASSERT_TRUE(https.start().has_value());
  const auto r = agent({"enroll", "--token", https.createToken(), "--server", https.baseUrl()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.errorOutput.find("enrollment failed: enroll request failed: "), std::string::npos) << r.errorOutput;
  EXPECT_TRUE(https.agents().empty());
  EXPECT_EQ(configText(), "");
}

TEST_P(AgentTest, ServiceInstallsStartsStopsAndGoes) {
  if (!kind().wine) {
    GTEST_SKIP() << "the Linux service backend is tested with a fake systemctl; this host's systemd is left alone";
  }
  WineServiceLock serviceManager;
  (void)agent({"uninstall"});  // a leftover from an interrupted run
  struct Step {
    std::vector<std::string> args;
    int exit;
    std::string out;
  };
  const Step steps[] = {
      {{"install"}, 0, "Service installed and started.\n"},
      {{"status"}, 0, "status: 1\n"},
      {{"stop"}, 0, ""},
      {{"status"}, 0, "status: 2\n"},
      {{"start"}, 0, ""},
      {{"status"}, 0, "status: 1\n"},
      {{"uninstall"}, 0, "Service removed.\n"},
      {{"status"}, 1, ""},
  };
  for (const auto& step : steps) {
    const auto r = agent(step.args);
    EXPECT_EQ(r.exitStatus, step.exit) << step.args[0] << ": " << r.errorOutput;
    EXPECT_EQ(r.output, step.out) << step.args[0];
  }
  EXPECT_NE(agent({"status"}).errorOutput.find("status: the service is not installed"), std::string::npos);
  EXPECT_EQ(agent({"stop"}).exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(Agents, AgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
