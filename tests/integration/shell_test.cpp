// Remote shells end to end: the portal opens a shell with a command, types
// lines through the shell exchange and reads the output back.
#include <gtest/gtest.h>

#include <thread>

#include "agent_fixture.h"
#include "base/log.h"
#include "core/program.h"
#include "platform/child_process.h"
#include "portal/identity.h"
#include "shell/sessions.h"

namespace kovo::testing {
namespace {

using namespace std::chrono_literals;
using core::LoopHooks;
using core::LoopTiming;
using core::Program;

template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::size_t countAction(const devportal::DevPortal& portal, std::string_view action) {
  std::size_t n = 0;
  for (const auto& e : portal.requestLog()) n += e.action == action;
  return n;
}

std::string shellOutput(const devportal::DevPortal& portal, const std::string& key, std::int64_t id) {
  const auto s = portal.shell(key, id);
  return s ? s->output : "";
}

bool shellClosed(const devportal::DevPortal& portal, const std::string& key, std::int64_t id) {
  const auto s = portal.shell(key, id);
  return s && s->closedByAgent;
}

// The loop in this process, time scaled (one portal second = 20 ms), with the
// real shell sessions.
class ShellLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([](std::string_view) {});
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value());
    key_ = c->AgentKey;
  }
  void TearDown() override { setLogSink({}); }

  static LoopHooks hooks() {
    LoopHooks h = core::agentLoopHooks();
    h.hostSections = [] { return portal::HostSections{}; };
    return h;
  }

  TempDir state_, configDir_;
  ScopedEnv env_{"KOVO_RMM_CONFIG_DIR", configDir_.path()};
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  std::string key_;
};

TEST_F(ShellLoopTest, OpenTypeReadExitAndCloseAtStop) {
  Program program(LoopTiming{.second = 20ms}, hooks());
  ASSERT_TRUE(program.start().has_value());
  ASSERT_TRUE(waitFor([&] { return countAction(portal_, "poll") >= 3; }));
  EXPECT_EQ(countAction(portal_, "shell_sync"), 0u) << "an exchange with no shell open";

  ASSERT_TRUE(portal_.queueCommand(key_, "shell_open", R"({"session_id":7,"shell":"cmd","cols":80,"rows":24})")
                  .has_value());
  ASSERT_TRUE(waitFor([&] { return !portal_.results(key_).empty(); }));
  EXPECT_EQ(portal_.results(key_)[0].result, "shell session 7 opened");
  EXPECT_EQ(portal_.results(key_)[0].status, "done");

  // Garbage and a dropped connection each lose one exchange, nothing more.
  portal_.injectFault("shell_sync", devportal::Fault{.rawBody = "<html>502 Bad Gateway</html>"}, 1);
  portal_.injectFault("shell_sync", devportal::Fault{.dropConnection = true}, 1);
  ASSERT_TRUE(portal_.queueShellInput(key_, 7, "echo kovo$((40+2))").has_value());
  ASSERT_TRUE(waitFor([&] { return shellOutput(portal_, key_, 7).find("kovo42") != std::string::npos; }))
      << shellOutput(portal_, key_, 7);
  ASSERT_TRUE(portal_.queueShellInput(key_, 7, "exit").has_value());
  ASSERT_TRUE(waitFor([&] { return shellClosed(portal_, key_, 7); }));
  EXPECT_FALSE(shell::shellActive());

  ASSERT_TRUE(portal_.queueCommand(key_, "shell_open", R"({"session_id":8})").has_value());
  ASSERT_TRUE(waitFor([&] { return shell::shellActive(); }));
  ASSERT_TRUE(program.stop().has_value());
  EXPECT_FALSE(shell::shellActive()) << "the loop left a shell open at its end";
}

// The built agent, natively and under wine (cmd.exe), in its real loop.
class ShellAgentTest : public AgentTest {};

TEST_P(ShellAgentTest, AShellRelaysOutputAndReportsItsExit) {
  const std::string key = enrollAgent();
  ASSERT_TRUE(portal_->queueCommand(key, "shell_open", R"({"session_id":3,"shell":"cmd"})").has_value());

  platform::ChildSpec launch;
  if (kind().wine) {
    launch.program = "wine";
    launch.args.push_back(kind().executable);
  } else {
    launch.program = kind().executable;
  }
  launch.args.push_back("run");
  launch.extraEnvironment = {"WINEDEBUG=-all"};
  auto agent = platform::startChild(launch);
  ASSERT_TRUE(agent.has_value()) << agent.error().message();

  // The first check-in delivers the command; from then on the loop exchanges every 2 s.
  ASSERT_TRUE(waitFor([&] { return !portal_->results(key).empty(); }, 60s));
  EXPECT_EQ(portal_->results(key)[0].result, "shell session 3 opened");
  // Output the typed line itself cannot contain (cmd.exe echoes its input),
  // after a console program, which must not hang the detached shell.
  const std::string line = kind().wine ? "hostname & echo kovo%OS%" : "echo kovo$((40+2))";
  const std::string want = kind().wine ? "kovoWindows_NT" : "kovo42";
  ASSERT_TRUE(portal_->queueShellInput(key, 3, line).has_value());
  ASSERT_TRUE(waitFor([&] { return shellOutput(*portal_, key, 3).find(want) != std::string::npos; }, 60s))
      << shellOutput(*portal_, key, 3);
  ASSERT_TRUE(portal_->queueShellInput(key, 3, "exit").has_value());
  EXPECT_TRUE(waitFor([&] { return shellClosed(*portal_, key, 3); }, 60s));
  // The closing exchange may still be entering the request log.
  std::this_thread::sleep_for(1s);
  const std::size_t exchanges = countAction(*portal_, "shell_sync");
  std::this_thread::sleep_for(5s);  // two fast ticks, or more
  EXPECT_EQ(countAction(*portal_, "shell_sync"), exchanges) << "exchanges went on after the shell closed";
  (*agent)->kill();
  (void)(*agent)->wait();
}

INSTANTIATE_TEST_SUITE_P(Agents, ShellAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
