#include "agent_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/fs.h"

namespace kovo::testing {

std::vector<AgentKind> availableAgents() {
  std::vector<AgentKind> kinds = {{"native", siblingExecutable("kovo-rmm-agent"), false}};
  if (auto dir = platform::getEnv("KOVO_WINDOWS_BIN_DIR"); dir && !dir->empty()) {
    kinds.push_back({"wine", platform::joinPath({*dir, "kovo-rmm-agent.exe"}), true});
  }
  return kinds;
}

void AgentTest::SetUp() {
  portal_.emplace(devportal::Options{.stateDir = state_.path()});
  ASSERT_TRUE(portal_->start().has_value());
  configEnv_.emplace("KOVO_RMM_CONFIG_DIR", agentPath(configDir_.path()));
}

std::string AgentTest::agentPath(const std::string& path) const {
  return kind().wine ? winePath(path) : path;
}

platform::ProcessResult AgentTest::runExecutable(const std::string& exe, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds timeout) const {
  platform::ProcessSpec launch;
  launch.capture = platform::OutputCapture::kSeparate;
  launch.timeout = timeout;
  launch.workingDirectory = workingDirectory_;
  if (kind().wine) {
    launch.program = "wine";
    launch.args.push_back(exe);
  } else {
    launch.program = exe;
  }
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  ScopedEnv quiet("WINEDEBUG", "-all");
  auto r = platform::runProcess(launch);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : platform::ProcessResult{};
}

platform::ProcessResult AgentTest::agent(const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout) const {
  return runExecutable(kind().executable, args, timeout);
}

std::string AgentTest::enrollAgent() {
  const std::string token = portal_->createToken();
  const auto r = agent({"enroll", "--token", token, "--server", portal_->baseUrl()});
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
  return portal_->latestAgentKey();
}

std::string AgentTest::configText() const {
  return platform::readFile(configDir_.file("config.json")).value_or("");
}

std::string winePrefix() {
  std::string prefix = platform::getEnv("WINEPREFIX").value_or("");
  if (prefix.empty()) prefix = platform::joinPath({platform::getEnv("HOME").value_or("/tmp"), ".wine"});
  return prefix;
}

WineServiceLock::WineServiceLock() {
  const std::string path = platform::joinPath({winePrefix(), ".kovo-service-tests.lock"});
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << path;
}

WineServiceLock::~WineServiceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kovo::testing
