#include "commands/host_actions.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::commands {
namespace {

using kovo::testing::FakeTools;

TEST(NameRuleTest, OnlyPlainAsciiNamesUpTo120Bytes) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(120, 'a'), true},  {std::string(121, 'a'), false}, {"notepad.exe", true},
      {"My App 2.exe", true},         {"svc_name-1", true},            {"", true},
      {"it's", false},                {"a;b", false},                  {"a*", false},
      {"C:\\x", false},               {"a/b", false},                  {"caf\xc3\xa9", false},
      {"a\"b", false},                {"a$b", false},                  {"a\tb", false},
      {"a`b", false},                 {"a|b", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(isAcceptableName(name), ok) << name;
}

TEST(HostActionTest, RejectedNamesRunNothing) {
  FakeTools tools;
  tools.install({"taskkill", "powershell"});
  tools.rule({{"stdout", "ran"}});
  const std::pair<Outcome, std::string> cases[] = {
      {killProcess(""), "no process name"},
      {killProcess("evil'; rm"), "invalid process name"},
      {killProcess(std::string(121, 'x')), "invalid process name"},
      {serviceAction("stop_service", ""), "no service name"},
      {serviceAction("start_service", "svc' -Force; Stop-Computer '"), "invalid service name"},
      {handleServiceAction("restart_service", nlohmann::json::object()), "no service name"},
  };
  for (const auto& [outcome, want] : cases) {
    EXPECT_EQ(outcome.exitCode, -1);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->message(), want);
    EXPECT_EQ(outcome.output, "");
  }
  EXPECT_TRUE(tools.calls().empty());
}

TEST(HostActionTest, KillProcessRunsTaskkillOnTheTree) {
  FakeTools tools;
  tools.install({"taskkill"});
  tools.rule({{"tool", "taskkill"}, {"args", {"/IM", "My App.exe", "/F", "/T"}},
              {"stdout", "SUCCESS: terminated.\r\n"}});
  tools.rule({{"tool", "taskkill"}, {"stderr", "ERROR: not found.\r\n"}, {"exit", 128}});
  const Outcome ok = killProcess("My App.exe");
  EXPECT_EQ(ok.output, "SUCCESS: terminated.\r\n");
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_FALSE(ok.error.has_value());
  const Outcome missing = killProcess("nothere.exe");
  EXPECT_EQ(missing.output, "ERROR: not found.\r\n");
  EXPECT_EQ(missing.exitCode, 128);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(), "exit status 128");
}

TEST(HostActionTest, RebootPrefixesTheToolOutputInEveryCase) {
  FakeTools tools;
  tools.install({"shutdown"});
  tools.rule({{"tool", "shutdown"}, {"args", {"/r", "/t", "60", "/c", "Kovolan RMM: scheduled restart"}},
              {"stderr", "A system shutdown has already been scheduled.(1190)\r\n"}, {"exit", 5}});
  const Outcome busy = rebootHost();
  EXPECT_EQ(busy.output, "reboot scheduled. A system shutdown has already been scheduled.(1190)\r\n");
  EXPECT_EQ(busy.exitCode, 5);
  EXPECT_TRUE(busy.error.has_value());
  EXPECT_EQ(tools.calls().size(), 1u);
}

TEST(HostActionTest, MissingToolIsMinusOneWithThePrefix) {
  FakeTools onlyFakes(FakeTools::PathMode::kOnly);
  const Outcome r = rebootHost();
  EXPECT_EQ(r.output, "reboot scheduled. ");
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_TRUE(r.error.has_value());
}

TEST(HostActionTest, ServiceActionsRunOnePowerShellLine) {
  FakeTools tools;
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}, {"contains", "Stop-Service"}, {"stderr", "Cannot find service\r\n"}, {"exit", 1}});
  tools.rule({{"tool", "powershell"}});
  const std::pair<std::string, std::string> lines[] = {
      {"restart_service", "Restart-Service -Name 'Spooler' -Force"},
      {"stop_service", "Stop-Service -Name 'Spooler' -Force"},
      {"start_service", "Start-Service -Name 'Spooler'"},
  };
  std::vector<Outcome> outcomes;
  for (const auto& [type, line] : lines) outcomes.push_back(handleServiceAction(type, {{"service", "Spooler"}}));
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", lines[i].second}));
  }
  EXPECT_FALSE(outcomes[0].error.has_value());
  EXPECT_EQ(outcomes[1].output, "Cannot find service\r\n");
  EXPECT_EQ(outcomes[1].exitCode, 1);
  EXPECT_TRUE(outcomes[1].error.has_value());
}

TEST(HostActionTest, PayloadFieldsOfTheWrongTypeAreBadPayloads) {
  const Outcome r = handleRunScript({{"script", 5}});
  EXPECT_EQ(r.exitCode, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->message().starts_with("bad payload: ")) << r.error->message();
}

}  // namespace
}  // namespace kovo::commands
