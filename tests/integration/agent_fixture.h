// Runs the built agent (natively, and the Windows build under wine when
// KOVO_WINDOWS_BIN_DIR names its bin folder) against an in-process
// development portal.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devportal.h"
#include "fake_tools.h"
#include "platform/process.h"

namespace kovo::testing {

struct AgentKind {
  std::string name;  // "native" or "wine"
  std::string executable;
  bool wine = false;
  friend void PrintTo(const AgentKind& k, std::ostream* os) { *os << k.name; }
};

// The agents this run can start.
std::vector<AgentKind> availableAgents();

class AgentTest : public ::testing::TestWithParam<AgentKind> {
 protected:
  void SetUp() override;

  const AgentKind& kind() const { return GetParam(); }
  // A path as the agent sees it (Z:\... under wine).
  std::string agentPath(const std::string& path) const;

  // Runs the agent with args; stdout and stderr separately.
  platform::ProcessResult agent(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(90'000)) const;
  platform::ProcessResult runExecutable(const std::string& exe, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout) const;

  // Enrolls through the command line; returns the new agent key.
  std::string enrollAgent();
  std::string configText() const;

  TempDir state_, configDir_;
  std::optional<devportal::DevPortal> portal_;
  std::optional<ScopedEnv> configEnv_;
  std::string workingDirectory_;  // where the agent starts; empty: this process's own
};

// The wine prefix the agent under wine runs in (WINEPREFIX, else ~/.wine).
std::string winePrefix();

// Held around service changes of the agent under wine: the tests that run
// at the same time share one wine prefix and so one service manager.
class WineServiceLock {
 public:
  WineServiceLock();
  ~WineServiceLock();
  WineServiceLock(const WineServiceLock&) = delete;
  WineServiceLock& operator=(const WineServiceLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kovo::testing
