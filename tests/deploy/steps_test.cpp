#include <gtest/gtest.h>

#include <filesystem>

#include "deploy/steps.h"
#include "deploy/workspace.h"
#include "deploy_fixture.h"
#include "platform/fs.h"

namespace kovo::deploy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Installer codes as the system delivers them: POSIX keeps the low 8 bits
// of an exit status, Windows all 32.
int code(int windowsCode) { return isWindows() ? windowsCode : windowsCode & 0xff; }

class DeployStepsTest : public DeployTest {
 protected:
  // A run_script step whose fake powershell ends with that exit code.
  static json exiting(int code, json extra = json::object()) {
    json step = {{"type", "run_script"}, {"body", "# code=" + std::to_string(code) + ";"}};
    step.update(extra);
    return step;
  }
  void SetUp() override {
    for (int c : {0, 1, 2, 5, code(1603), code(3010)}) {
      tools_.rule({{"tool", "powershell"}, {"contains", "code=" + std::to_string(c) + ";"},
                   {"stdout", "out" + std::to_string(c)}, {"exit", c}});
    }
  }
  commands::Outcome steps(const json& list, json extra = json::object()) const {
    json payload = {{"steps", list}};
    payload.update(extra);
    return deploy(payload.dump());
  }
};

TEST_F(DeployStepsTest, ExitCodeAndOutcomeFollowTheFailuresThatRan) {
  struct Case {
    std::string name;
    json steps;
    std::string outcome;
    int exit;
    std::vector<std::string> stepOutcomes;
  };
  const json blankWinget = {{"type", "winget"}, {"id", " \t"}};
  const Case cases[] = {
      {"continued failure then success", json::array({exiting(code(1603), {{"continue_on_error", true}}), exiting(0)}),
       "success", code(1603), {"failed", "success"}},
      {"second of three stops", json::array({exiting(0), exiting(2), exiting(0)}), "failed", 2, {"success", "failed"}},
      {"stop without an exit code", json::array({blankWinget}), "failed", -1, {"failed"}},
      {"earlier code survives the stop", json::array({exiting(5, {{"continue_on_error", true}}), blankWinget, exiting(0)}),
       "failed", 5, {"failed", "failed"}},
      {"later continued failure wins", json::array({exiting(5, {{"continue_on_error", true}}),
                                                     exiting(1, {{"continue_on_error", true}})}),
       "success", 1, {"failed", "failed"}},
      {"3010 listed as success", json::array({exiting(code(3010), {{"success_codes", {0, code(3010)}}})}), "success", 0,
       {"success"}},
      {"3010 not listed", json::array({exiting(code(3010))}), "failed", code(3010), {"failed"}},
      {"0 not listed", json::array({exiting(0, {{"success_codes", json::array({code(3010)})}})}), "failed", -1,
       {"failed"}},
      {"unknown types never stop", json::array({{{"type", "MSI"}}, json::object(), exiting(0)}), "success", 0,
       {"skipped", "skipped", "success"}},
      {"download needs https", json::array({{{"type", "download"}, {"url", "http://127.0.0.1:9/x"}}, exiting(0)}),
       "failed", -1,
       {"failed"}},
  };
  for (const Case& c : cases) {
    const auto outcome = steps(c.steps);
    EXPECT_FALSE(outcome.error.has_value()) << c.name;
    EXPECT_EQ(outcome.exitCode, c.exit) << c.name;
    const ordered_json doc = document(outcome);
    EXPECT_EQ(doc["mode"], "multi-step") << c.name;
    EXPECT_EQ(doc["outcome"], c.outcome) << c.name;
    std::vector<std::string> outcomes;
    for (const auto& step : doc["steps"]) outcomes.push_back(step["outcome"]);
    EXPECT_EQ(outcomes, c.stepOutcomes) << c.name;
    for (std::size_t i = 0; i < doc["steps"].size(); ++i) EXPECT_EQ(doc["steps"][i]["index"], i) << c.name;
  }
}

TEST_F(DeployStepsTest, StepResultsCarryExactTexts) {
  const auto outcome = steps(json::array({exiting(code(1603), {{"continue_on_error", true}}), {{"type", "MSI"}},
                                          {{"type", "winget"}, {"id", ""}, {"continue_on_error", true}},
                                          {{"type", "download"}, {"url", "ftp://127.0.0.1/x"}, {"continue_on_error", true}},
                                          exiting(0)}));
  const ordered_json doc = document(outcome);
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"mode", "outcome", "steps", "duration_ms"}));
  EXPECT_TRUE(doc["duration_ms"].is_number_integer());
  EXPECT_TRUE(outcome.output.starts_with("{\n  \"mode\": \"multi-step\",\n  \"outcome\": \"success\",\n  \"steps\": [\n    {\n      \"index\": 0,"))
      << outcome.output;
  const ordered_json want = ordered_json::parse(replaceAll(R"([
    {"index": 0, "type": "run_script", "outcome": "failed", "exit": CODE, "out": "outCODE", "error": "exit=CODE"},
    {"index": 1, "type": "MSI", "outcome": "skipped", "error": "unknown step type: MSI"},
    {"index": 2, "type": "winget", "outcome": "failed", "error": "winget step requires an id"},
    {"index": 3, "type": "download", "outcome": "failed", "error": "url must be https://"},
    {"index": 4, "type": "run_script", "outcome": "success", "out": "out0"}
  ])", "CODE", std::to_string(code(1603))));
  EXPECT_EQ(doc["steps"], want);
  EXPECT_EQ(outcome.exitCode, code(1603));
  EXPECT_EQ(callsOf("powershell").size(), 2u) << "winget with a blank id runs nothing";
}

TEST_F(DeployStepsTest, WingetLineIsPastedAsGiven) {
  tools_.rule({{"tool", "powershell"}, {"contains", "winget install"}, {"stdout", "installed"}});
  const auto outcome = steps(json::array({{{"type", "winget"}, {"id", "Vendor.App"}, {"args", "--scope machine"}},
                                          {{"type", "winget"}, {"id", " Other.App"}}}));
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const auto calls = callsOf("powershell");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].script,
            "winget install --id Vendor.App -e --silent --accept-package-agreements --accept-source-agreements "
            "--scope machine");
  EXPECT_EQ(calls[1].script,
            "winget install --id  Other.App -e --silent --accept-package-agreements --accept-source-agreements ");
  EXPECT_EQ(document(outcome)["steps"][0]["out"], "installed");
}

TEST_F(DeployStepsTest, ScriptPlaceholdersBeforeAnyDownload) {
  tools_.rule({{"tool", "powershell"}, {"contains", "file=["}, {"exit", 0}});
  const auto outcome = steps(json::array({{{"type", "run_script"}, {"body", "file=[{file}] dir=[{dir}] {dir}"}}}));
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const auto calls = callsOf("powershell");
  ASSERT_EQ(calls.size(), 1u);
  const std::string& script = calls[0].script;
  ASSERT_TRUE(script.starts_with("file=[] dir=[")) << script;
  const std::string folder = script.substr(13, script.find(']', 13) - 13);
  EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), tempDir());
  EXPECT_TRUE(std::filesystem::path(folder).filename().string().starts_with("kovo-deploy-")) << folder;
  EXPECT_EQ(script, "file=[] dir=[" + folder + "] " + folder);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DeployStepsTest, RebootIsScheduledWhateverShutdownAnswers) {
  useRunningCmd();
  tools_.rule({{"tool", "shutdown"}, {"stdout", "access denied"}, {"exit", 1}});
  const auto outcome = steps(json::array({{{"type", "reboot"}}, exiting(0)}));
  EXPECT_EQ(outcome.exitCode, 0);
  const ordered_json doc = document(outcome);
  EXPECT_EQ(doc["steps"][0], ordered_json::parse(
                                 R"({"index": 0, "type": "reboot", "outcome": "success", "out": "reboot scheduled in 60s"})"));
  EXPECT_EQ(doc["steps"][1]["outcome"], "success") << "steps after a reboot go on";
  const auto calls = callsOf("shutdown");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/r", "/t", "60", "/c", "KOVO RMM deploy reboot"}));
  if (!isWindows()) {
    EXPECT_EQ(batches(), (std::vector<std::string>{"shutdown /r /t 60 /c \"KOVO RMM deploy reboot\""}));
  }
}

TEST_F(DeployStepsTest, StepsWinOverTheSinglePackageKeys) {
  const auto outcome = steps(json::array({exiting(0)}), {{"url", "http://127.0.0.1:9/p.msi"}, {"install_cmd", ""}});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(document(outcome)["mode"], "multi-step");
  const auto noUrl = steps(json::array({exiting(0)}));
  EXPECT_EQ(document(noUrl)["outcome"], "success");
}

TEST_F(DeployStepsTest, AFolderThatCannotBeCreatedIsOneFailedStep) {
  const std::string file = platform::joinPath({tempDir(), "not-a-folder"});
  ASSERT_TRUE(platform::writePrivateFileAtomic(file, "x").has_value());
  testing::ScopedEnv tmpdir("TMPDIR", file);
  testing::ScopedEnv tmp("TMP", file);
  testing::ScopedEnv temp("TEMP", file);
  const auto outcome = steps(json::array({exiting(0)}));
  EXPECT_EQ(outcome.exitCode, -1);
  EXPECT_FALSE(outcome.error.has_value());
  const ordered_json doc = document(outcome);
  EXPECT_EQ(doc["outcome"], "failed");
  ASSERT_EQ(doc["steps"].size(), 1u);
  EXPECT_EQ(keysOf(doc["steps"][0]), (std::vector<std::string>{"index", "type", "outcome", "error"}));
  EXPECT_EQ(doc["steps"][0]["type"], "");
  EXPECT_TRUE(doc["steps"][0]["error"].get<std::string>().starts_with("mktemp: ")) << doc.dump();
  EXPECT_TRUE(callsOf("powershell").empty());
}

TEST_F(DeployStepsTest, ASinglePackageFolderThatCannotBeCreatedIsADocument) {
  const std::string file = platform::joinPath({tempDir(), "not-a-folder"});
  ASSERT_TRUE(platform::writePrivateFileAtomic(file, "x").has_value());
  testing::ScopedEnv tmpdir("TMPDIR", file);
  testing::ScopedEnv tmp("TMP", file);
  testing::ScopedEnv temp("TEMP", file);
  const auto outcome = deploy(R"({"url": "https://127.0.0.1:9/p.msi", "install_cmd": "x"})");
  EXPECT_EQ(outcome.exitCode, -1);
  EXPECT_FALSE(outcome.error.has_value());
  const ordered_json doc = document(outcome);
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"stage", "outcome", "install_exit", "duration_ms", "error"}));
  EXPECT_EQ(doc["stage"], "download");
  EXPECT_EQ(doc["outcome"], "failed");
  EXPECT_NE(doc["error"].get<std::string>().find("kovo-deploy-"), std::string::npos) << doc.dump();
}

}  // namespace
}  // namespace kovo::deploy
