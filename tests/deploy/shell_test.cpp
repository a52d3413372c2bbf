#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "deploy/shell.h"
#include "deploy_fixture.h"
#include "platform/fs.h"

namespace kovo::deploy {
namespace {

using std::chrono::milliseconds;

class DeployShellTest : public DeployTest {};

TEST_F(DeployShellTest, EachShellNameStartsItsInterpreterOnAScriptFile) {
  if (isWindows()) {
    tools_.install({"cmd", "sh", "bash"});
  } else {
    tools_.install({"cmd.exe", "sh", "bash"});
  }
  tools_.rule({{"stdout", "ran\n"}, {"exit", 0}});
  struct Case {
    std::string shell, tool;
    std::vector<std::string> before;  // the arguments ahead of the script path
    std::string extension;
  };
  const std::vector<std::string> ps = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"};
  const Case cases[] = {
      {"", "powershell", ps, ".ps1"},       {"auto", "powershell", ps, ".ps1"},
      {"powershell", "powershell", ps, ".ps1"}, {"cmd", "cmd", {"/c"}, ".bat"},
      {"sh", "sh", {}, ".sh"},              {"bash", "bash", {}, ".sh"},
      {"CMD", "bash", {}, ".sh"},           {"Auto", "bash", {}, ".sh"},
      {"pwsh", "bash", {}, ".sh"},
  };
  for (const Case& c : cases) {
    const auto before = tools_.calls().size();
    const ShellRun run = runDeployShell(c.shell, "script", "", milliseconds(60'000));
    EXPECT_EQ(run.exitCode, 0) << c.shell;
    EXPECT_EQ(run.output, "ran\n") << c.shell;
    EXPECT_FALSE(run.error.has_value()) << c.shell;
    const auto calls = tools_.calls();
    ASSERT_EQ(calls.size(), before + 1) << c.shell;
    const testing::FakeCall& call = calls.back();
    EXPECT_EQ(call.tool, c.tool) << c.shell;  // cmd.exe is reported without its suffix
    ASSERT_EQ(call.args.size(), c.before.size() + 1) << c.shell;
    EXPECT_EQ(std::vector<std::string>(call.args.begin(), call.args.end() - 1), c.before) << c.shell;
    const std::filesystem::path script(call.args.back());
    EXPECT_EQ(script.parent_path().string(), tempDir()) << c.shell;
    EXPECT_TRUE(script.filename().string().starts_with("kovo-deploy-")) << script;
    EXPECT_EQ(script.extension().string(), c.extension) << c.shell;
    EXPECT_FALSE(std::filesystem::exists(script)) << "the script file outlived the run: " << script;
  }
}

TEST_F(DeployShellTest, ScriptIsWrittenByteForByteAndTheExitCodeKept) {
  const std::string script = "Write-Output 'caf\xC3\xA9'\r\nexit 3\n\n";
  tools_.rule({{"tool", "powershell"}, {"stdout", "out "}, {"stderr", "err "}, {"stdout_after", "end"}, {"exit", 3}});
  const ShellRun run = runDeployShell("powershell", script, "", milliseconds(60'000));
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "out err end");
  EXPECT_FALSE(run.error.has_value());
  const auto calls = callsOf("powershell");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].script, script);
}

TEST_F(DeployShellTest, AnInterpreterThatCannotStartIsMinusOneAndTheError) {
  testing::FakeTools nothing(testing::FakeTools::PathMode::kOnly);
  const ShellRun run = runDeployShell("bash", "echo hi", "", milliseconds(10'000));
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_EQ(run.output, "");
  ASSERT_TRUE(run.error.has_value());
  EXPECT_NE(run.error->message().find("bash"), std::string::npos) << run.error->message();
}

TEST_F(DeployShellTest, AScriptFileThatCannotBeWrittenIsMinusOneAndTheError) {
  const std::string missing = platform::joinPath({tempDir(), "no", "such", "folder"});
  testing::ScopedEnv tmpdir("TMPDIR", missing);
  testing::ScopedEnv tmp("TMP", missing);
  testing::ScopedEnv temp("TEMP", missing);
  const ShellRun run = runDeployShell("powershell", "x", "", milliseconds(10'000));
  EXPECT_EQ(run.exitCode, -1);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_NE(run.error->message().find("kovo-deploy-"), std::string::npos) << run.error->message();
  EXPECT_TRUE(callsOf("powershell").empty());
}

// Real interpreters, for what only real execution shows.
class DeployRealShellTest : public DeployTest {};

TEST_F(DeployRealShellTest, RunsInTheWorkingFolderWithBothStreamsInOrder) {
  testing::TempDir work;
  if (isWindows()) {
    const ShellRun run = runDeployShell("cmd", "@echo off\r\ncd\r\necho out\r\necho err 1>&2\r\necho out2\r\nexit /b 4\r\n",
                                        work.path(), milliseconds(60'000));
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, work.path() + "\r\nout\r\nerr \r\nout2\r\n");
    return;
  }
  for (const std::string shell : {"sh", "bash"}) {
    const ShellRun run =
        runDeployShell(shell, "pwd\necho out\necho err >&2\necho out2\nexit 4\n", work.path(), milliseconds(60'000));
    EXPECT_EQ(run.exitCode, 4) << shell;
    EXPECT_EQ(run.output, platform::resolveLinks(work.path()) + "\nout\nerr\nout2\n") << shell;
  }
}

TEST_F(DeployRealShellTest, TheScriptSeesItsOwnTextUnchanged) {
  if (isWindows()) GTEST_SKIP() << "no POSIX shell in the Windows build";
  // cat "$0" prints the script file itself.
  const std::string script = "cat \"$0\"\n# caf\xC3\xA9 \xEF\xBB\xBF inside\r\n#{file} {dir}";
  const ShellRun run = runDeployShell("sh", script, "", milliseconds(60'000));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, script);
}

TEST_F(DeployRealShellTest, TheTimeLimitKillsTheScriptAndKeepsItsOutput) {
  const auto start = std::chrono::steady_clock::now();
  const ShellRun run = isWindows()
                           ? runDeployShell("cmd", "@echo started\r\n:again\r\n@goto again\r\n", "", milliseconds(1500))
                           : runDeployShell("bash", "echo started\nsleep 60\necho never\n", "", milliseconds(500));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_FALSE(run.error.has_value());
  EXPECT_EQ(run.output.substr(0, 7), "started");
  EXPECT_EQ(run.output.find("never"), std::string::npos);
}

}  // namespace
}  // namespace kovo::deploy
