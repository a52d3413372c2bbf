#include "commands/exec.h"

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "platform/fs.h"

namespace kovo::commands {
namespace {

using kovo::testing::FakeTools;
using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;

const std::vector<std::string> kPwshFileArgs = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                                "Bypass", "-File"};

// Every helper runs with its own temporary folder, so leftovers are visible.
class ExecTest : public ::testing::Test {
 protected:
  ExecTest() : tmpdir_("TMPDIR", tmp_.path()), tmp_env_("TMP", tmp_.path()), temp_("TEMP", tmp_.path()) {}

  FakeTools tools_;  // first, so its own folder is not inside tmp_
  TempDir tmp_;
  ScopedEnv tmpdir_, tmp_env_, temp_;
};

TEST_F(ExecTest, RunCmdReturnsStandardOutputWhateverHappened) {
  tools_.install({"netsh"});
  tools_.rule({{"tool", "netsh"}, {"args", {"ok"}}, {"stdout", "State ON\r\n"}, {"stderr", "noise"}});
  tools_.rule({{"tool", "netsh"}, {"args", {"fails"}}, {"stdout", "partial"}, {"exit", 1}});
  tools_.rule({{"tool", "netsh"}, {"args", {"quiet"}}, {"stderr", "only diagnostics"}, {"exit", 2}});
  EXPECT_EQ(runCmd(milliseconds(30000), "netsh", {"ok"}), "State ON\r\n");
  EXPECT_EQ(runCmd(milliseconds(30000), "netsh", {"fails"}), "partial");
  EXPECT_EQ(runCmd(milliseconds(30000), "netsh", {"quiet"}), "");
  EXPECT_EQ(runCmdLong(milliseconds(30000), "netsh", {"quiet"}), "only diagnostics");
  EXPECT_EQ(runCmd(milliseconds(30000), "no-such-tool-kovo", {}), "");
  EXPECT_EQ(runCmdLong(milliseconds(30000), "no-such-tool-kovo", {}), "");
}

TEST_F(ExecTest, TimeLimitReturnsTheOutputWrittenBeforeIt) {
  tools_.install({"wmic"});
  tools_.rule({{"tool", "wmic"}, {"stdout", "SerialNumber\n"}, {"stderr", "warn\n"}, {"delay_ms", 60000},
               {"stdout_after", "ABC123\n"}});
  EXPECT_EQ(runCmd(milliseconds(600), "wmic", {"bios"}), "SerialNumber\n");
  EXPECT_EQ(runCmdLong(milliseconds(600), "wmic", {"bios"}), "SerialNumber\nwarn\n");
}

TEST_F(ExecTest, PwshScriptRunsFromABomPrefixedFileThatIsRemoved) {
  tools_.install({"powershell"});
  tools_.rule({{"tool", "powershell"}, {"contains", "Get-MpComputerStatus"}, {"stdout", "True\r\n"}});
  const std::string script = "$s = Get-MpComputerStatus\n'caf\xc3\xa9'\n";
  EXPECT_EQ(runPwshScript(milliseconds(30000), script), "True\r\n");

  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(calls[0].args.begin(), calls[0].args.begin() + 5), kPwshFileArgs);
  const std::string& path = calls[0].args[5];
  const std::string name = path.substr(path.find_last_of("/\\") + 1);
  EXPECT_TRUE(name.starts_with("kovo-posture-") && name.ends_with(".ps1")) << name;
  EXPECT_EQ(name.substr(13, name.size() - 17).find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(path.substr(0, tmp_.path().size()), tmp_.path());
  EXPECT_EQ(calls[0].script, "\xEF\xBB\xBF" + script);
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(ExecTest, PwshScriptFileIsRemovedWhenTheRunFailsOrTimesOut) {
  tools_.install({"powershell"});
  tools_.rule({{"tool", "powershell"}, {"contains", "slow"}, {"stdout", "started"}, {"delay_ms", 60000}});
  tools_.rule({{"tool", "powershell"}, {"stdout", "bad"}, {"exit", 1}});
  EXPECT_EQ(runPwshScript(milliseconds(600), "slow"), "started");
  EXPECT_EQ(runPwshScript(milliseconds(30000), "fails"), "bad");
  EXPECT_EQ(tools_.calls().size(), 2u);
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(ExecTest, PwshScriptDoesNotRunWithoutATemporaryFile) {
  tools_.install({"powershell"});
  tools_.rule({{"tool", "powershell"}, {"stdout", "ran"}});
  ScopedEnv gone1("TMPDIR", tmp_.file("missing")), gone2("TMP", tmp_.file("missing")),
      gone3("TEMP", tmp_.file("missing"));
  EXPECT_EQ(runPwshScript(milliseconds(30000), "Get-Date"), "");
  EXPECT_TRUE(tools_.calls().empty());
}

struct ShellCase {
  const char* shell;
  const char* program;
};

TEST_F(ExecTest, RunScriptPicksTheShellAndFeedsTheScriptOnStandardInput) {
  tools_.install({"powershell", "bash"});
  tools_.rule({{"stdout", "done"}});
  const ShellCase cases[] = {{"", "powershell"},  {"auto", "powershell"}, {"powershell", "powershell"},
                             {"cmd", "bash"},     {"sh", "bash"},         {"PowerShell", "bash"},
                             {"AUTO", "bash"}};
  for (const auto& c : cases) {
    const Outcome out = runScript("echo " + std::string(c.shell), c.shell);
    EXPECT_EQ(out.output, "done");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_FALSE(out.error.has_value());
  }
  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(cases[i].shell);
    EXPECT_EQ(calls[i].tool, cases[i].program);
    if (calls[i].tool == "powershell") {
      EXPECT_EQ(calls[i].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                                         "Bypass", "-Command", "-"}));
    } else {
      EXPECT_EQ(calls[i].args, (std::vector<std::string>{"-s"}));
    }
    EXPECT_EQ(calls[i].stdinText, "echo " + std::string(cases[i].shell));
  }
}

TEST_F(ExecTest, RunScriptReportsANonZeroExitWithItsOutput) {
  tools_.install({"powershell"});
  tools_.rule({{"tool", "powershell"}, {"stdout", "working\n"}, {"stderr", "Write-Error: nope\n"}, {"exit", 3}});
  const Outcome out = runScript("Write-Output working; Write-Error nope; exit 3", "auto");
  EXPECT_EQ(out.output, "working\nWrite-Error: nope\n");
  EXPECT_EQ(out.exitCode, 3);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->message(), "exit status 3");
}

TEST(RunScriptStartTest, MissingShellIsMinusOneWithThePlatformError) {
  FakeTools onlyFakes(FakeTools::PathMode::kOnly);  // nothing else on PATH: no bash
  const Outcome out = runScript("echo hi", "bash");
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_EQ(out.output, "");
  ASSERT_TRUE(out.error.has_value());
  EXPECT_NE(out.error->message().find("bash"), std::string::npos) << out.error->message();
}

}  // namespace
}  // namespace kovo::commands
