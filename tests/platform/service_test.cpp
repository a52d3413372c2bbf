#include "platform/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "fake_tools.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/posix/systemd.h"
#include "platform/process.h"

namespace kovo::platform {
namespace {

using kovo::testing::FakeTools;
using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;
using std::chrono::milliseconds;

bool windowsBuild() { return pathListSeparator() == ';'; }

std::string stateText(const Result<ServiceState>& state) {
  if (!state) return "error: " + state.error().message();
  switch (*state) {
    case ServiceState::kRunning:
      return "running";
    case ServiceState::kStartPending:
      return "start pending";
    case ServiceState::kStopped:
      return "stopped";
    case ServiceState::kStopPending:
      return "stop pending";
    case ServiceState::kPaused:
      return "paused";
    case ServiceState::kPausePending:
      return "pause pending";
    case ServiceState::kContinuePending:
      return "continue pending";
  }
  return "?";
}

std::string errorText(const Status& status) { return status ? "ok" : status.error().message(); }

// Polls until the condition holds; a bound on waiting, not a timing check.
bool eventually(const std::function<bool()>& condition, milliseconds limit = milliseconds(30'000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleepFor(milliseconds(50));
  }
  return true;
}

// The test service copied under a unique name into a private folder, so its
// log ("<exe>.log") belongs to this test alone.
class TestServiceCopy {
 public:
  TestServiceCopy()
      : name_("KovoSvcTest" + std::to_string(std::random_device{}() % 1'000'000'000)) {
    exe_ = dir_.file(name_ + (windowsBuild() ? ".exe" : ""));
    std::filesystem::copy_file(
        std::filesystem::path(kovo::testing::siblingExecutable("kovo_test_service")),
        std::filesystem::path(exe_));
  }
  const std::string& name() const { return name_; }
  const std::string& exe() const { return exe_; }
  std::string log() const { return readFile(exe_ + ".log").value_or(""); }
  void failStart() const { ASSERT_TRUE(writePrivateFileAtomic(exe_ + ".fail", "")); }

 private:
  TempDir dir_;
  std::string name_;
  std::string exe_;
};

// --- systemd: the parse, the unit text and the systemctl calls -------------

TEST(ServiceSystemdTest, ParsesSystemctlShow) {
  const struct {
    std::string output;
    std::string state;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", "running"},
      {"LoadState=loaded\nActiveState=active\nSubState=exited\n", "running"},
      {"LoadState=loaded\nActiveState=activating\nSubState=start\n", "start pending"},
      {"LoadState=loaded\nActiveState=activating\nSubState=auto-restart\n", "start pending"},
      {"LoadState=loaded\nActiveState=inactive\nSubState=dead\n", "stopped"},
      {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\n", "stop pending"},
      {"LoadState=loaded\nActiveState=failed\nSubState=failed\n", "stopped"},
      {"ActiveState=active\r\nLoadState=loaded\r\n", "running"},  // any order, CRLF
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\n",
       "error: the service is not installed"},
      {"LoadState=loaded\nActiveState=sleeping\n",
       "error: systemctl show: unknown ActiveState \"sleeping\""},
      {"Failed to connect to bus\n",
       "error: systemctl show: unexpected output \"Failed to connect to bus\""},
      {"", "error: systemctl show: unexpected output \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stateText(systemd::parseShow(c.output)), c.state) << c.output;
  }
}

TEST(ServiceSystemdTest, UnitFileQuotesTheExecutableForSystemd) {
  const ServiceDefinition def{"KovoRmmAgent", "Kovolan RMM Agent", "Reports 100% of it."};
  EXPECT_EQ(systemd::unitFileText(def, "/opt/kovo agent/a\"b\\c$HOME%n"),
            "[Unit]\n"
            "Description=Kovolan RMM Agent \xE2\x80\x94 Reports 100%% of it.\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/kovo agent/a\\\"b\\\\c$HOME%%n\"\n"
            "Restart=on-failure\n"
            "RestartSec=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

class ServiceSystemctlTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_.install({"systemctl"}); }

  std::vector<std::vector<std::string>> takeCalls() {
    std::vector<std::vector<std::string>> args;
    for (const auto& call : tools_.calls()) args.push_back(call.args);
    auto fresh = std::vector<std::vector<std::string>>(args.begin() + seen_, args.end());
    seen_ = args.size();
    return fresh;
  }

  FakeTools tools_;
  TempDir units_;
  std::size_t seen_ = 0;
  const ServiceDefinition def_{"KovoRmmAgent", "Kovolan RMM Agent", "Reports telemetry."};
  const std::string unitFile_ = units_.file("KovoRmmAgent.service");
};

TEST_F(ServiceSystemctlTest, InstallControlAndUninstallMakeTheExpectedCalls) {
  using Calls = std::vector<std::vector<std::string>>;
  tools_.rule({{"tool", "systemctl"},
               {"args", {"show", "-p", "LoadState,ActiveState,SubState", "KovoRmmAgent.service"}},
               {"stdout", "LoadState=loaded\nActiveState=active\nSubState=running\n"}});
  tools_.rule({{"tool", "systemctl"}});

  ASSERT_EQ(errorText(systemd::install(def_, "/usr/local/bin/kovo-rmm-agent", units_.path())),
            "ok");
  EXPECT_EQ(takeCalls(), (Calls{{"daemon-reload"}, {"enable", "KovoRmmAgent.service"}}));
  EXPECT_EQ(readFile(unitFile_).value_or(""),
            systemd::unitFileText(def_, "/usr/local/bin/kovo-rmm-agent"));
  EXPECT_NE(readFile(unitFile_).value_or("").find("ExecStart=\"/usr/local/bin/kovo-rmm-agent\"\n"),
            std::string::npos);

  EXPECT_EQ(errorText(systemd::install(def_, "/other", units_.path())),
            "service KovoRmmAgent already exists");
  EXPECT_EQ(takeCalls(), Calls{});
  EXPECT_EQ(readFile(unitFile_).value_or(""),
            systemd::unitFileText(def_, "/usr/local/bin/kovo-rmm-agent"));

  EXPECT_EQ(errorText(systemd::start("KovoRmmAgent", units_.path())), "ok");
  EXPECT_EQ(errorText(systemd::stop("KovoRmmAgent", units_.path())), "ok");
  EXPECT_EQ(stateText(systemd::query("KovoRmmAgent", units_.path())), "running");
  EXPECT_EQ(takeCalls(),
            (Calls{{"start", "KovoRmmAgent.service"},
                   {"stop", "KovoRmmAgent.service"},
                   {"show", "-p", "LoadState,ActiveState,SubState", "KovoRmmAgent.service"}}));

  ASSERT_EQ(errorText(systemd::uninstall("KovoRmmAgent", units_.path())), "ok");
  EXPECT_EQ(takeCalls(), (Calls{{"disable", "KovoRmmAgent.service"}, {"daemon-reload"}}));
  EXPECT_EQ(units_.entries(), std::vector<std::string>{});

  // Without its unit file every call answers "not installed", asking no one.
  EXPECT_EQ(stateText(systemd::query("KovoRmmAgent", units_.path())),
            "error: the service is not installed");
  for (const Status& s :
       {systemd::start("KovoRmmAgent", units_.path()), systemd::stop("KovoRmmAgent", units_.path()),
        systemd::uninstall("KovoRmmAgent", units_.path())}) {
    EXPECT_EQ(errorText(s), "the service is not installed");
  }
  EXPECT_EQ(takeCalls(), Calls{});
}

TEST_F(ServiceSystemctlTest, FailuresCarrySystemctlsMessage) {
  tools_.rule({{"tool", "systemctl"},
               {"args_prefix", {"enable"}},
               {"stderr", "Failed to enable unit: Access denied\n"},
               {"exit", 1}});
  tools_.rule({{"tool", "systemctl"},
               {"args_prefix", {"show"}},
               {"stdout", "LoadState=not-found\nActiveState=inactive\nSubState=dead\n"}});
  tools_.rule({{"tool", "systemctl"}, {"args_prefix", {"start"}}, {"exit", 5}});
  tools_.rule({{"tool", "systemctl"}});

  EXPECT_EQ(errorText(systemd::install(def_, "/usr/bin/kovo", units_.path())),
            "systemctl enable KovoRmmAgent.service: exit status 1: "
            "Failed to enable unit: Access denied");
  EXPECT_EQ(errorText(systemd::start("KovoRmmAgent", units_.path())),
            "systemctl start KovoRmmAgent.service: exit status 5");
  // A unit file systemd does not know of is not an installed service.
  EXPECT_EQ(stateText(systemd::query("KovoRmmAgent", units_.path())),
            "error: the service is not installed");
}

// --- Linux: the program runs until SIGTERM or SIGINT ------------------------

TEST(ServiceRunTest, StartsThenStopsCleanlyOnTheStopSignal) {
  if (windowsBuild()) GTEST_SKIP() << "stop signals exist in the Linux build only";
  const struct {
    std::optional<std::string> invocationId;
    std::string signal;
    std::string mode;
  } cases[] = {
      {"0123456789abcdef", "TERM", "service"},  // as systemd starts it
      {std::nullopt, "INT", "foreground"},
      {std::nullopt, "TERM", "foreground"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.signal);
    TestServiceCopy service;
    ScopedEnv invocation("INVOCATION_ID", c.invocationId);
    Result<ProcessResult> run;
    std::jthread child([&] {
      run = runProcess(
          {service.exe(), {}, std::nullopt, OutputCapture::kMerged, milliseconds(60'000)});
    });
    ASSERT_TRUE(eventually([&] { return service.log().ends_with("started\n"); })) << service.log();
    const std::string log = service.log();
    const auto pidAt = log.find("pid ");
    ASSERT_NE(pidAt, std::string::npos) << log;
    const std::string pid = log.substr(pidAt + 4, log.find('\n', pidAt) - pidAt - 4);
    const auto killed = runProcess({"kill", {"-" + c.signal, pid}});
    ASSERT_TRUE(killed && killed->exitStatus == 0);
    child.join();
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(describeExit(*run), "exit status 0") << run->output;
    EXPECT_EQ(service.log(), c.mode + "\npid " + pid + "\nstarted\nstopped\n");
  }
}

TEST(ServiceRunTest, StartErrorEndsTheRun) {
  if (windowsBuild()) GTEST_SKIP() << "the Windows start error is covered through the manager";
  TestServiceCopy service;
  service.failStart();
  const auto run = runProcess({service.exe(), {}, std::nullopt, OutputCapture::kMerged});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->exitStatus, 1);
  const std::string log = service.log();
  EXPECT_TRUE(log.starts_with("foreground\npid ")) << log;
  EXPECT_TRUE(log.ends_with("\nerror: refusing to start\n")) << log;
}

// --- Windows: the service control manager (wine's services.exe) ------------

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windowsBuild())
      GTEST_SKIP() << "the service control manager exists in the Windows build only";
    service_.emplace();
    def_ = {service_->name(), "Kovo test " + service_->name(), "A service of the wrapper's tests."};
  }
  void TearDown() override {
    if (service_ && queryService(service_->name())) {
      (void)stopService(service_->name());
      (void)uninstallService(service_->name());
    }
  }

  bool reaches(ServiceState state) {
    return eventually([&] {
      const auto now = queryService(def_.name);
      return now && *now == state;
    });
  }

  std::optional<TestServiceCopy> service_;
  ServiceDefinition def_;
};

TEST_F(ServiceManagerTest, InstallStartStopUninstall) {
  EXPECT_TRUE(isInteractive()) << "the test process was not started by the service manager";
  ASSERT_EQ(errorText(installService(def_, service_->exe())), "ok");
  EXPECT_EQ(stateText(queryService(def_.name)), "stopped");

  ASSERT_EQ(errorText(startService(def_.name)), "ok");
  EXPECT_TRUE(reaches(ServiceState::kRunning)) << stateText(queryService(def_.name));
  EXPECT_TRUE(eventually([&] { return service_->log() == "service\nstarted\n"; }))
      << service_->log();
  EXPECT_EQ(stateText(queryService(def_.name)), "running");

  ASSERT_EQ(errorText(stopService(def_.name)), "ok");
  EXPECT_EQ(stateText(queryService(def_.name)), "stopped");
  EXPECT_EQ(service_->log(), "service\nstarted\nstopped\n");

  ASSERT_EQ(errorText(uninstallService(def_.name)), "ok");
  EXPECT_EQ(stateText(queryService(def_.name)), "error: the service is not installed");
  EXPECT_EQ(errorText(startService(def_.name)), "the service is not installed");
  EXPECT_EQ(errorText(uninstallService(def_.name)), "the service is not installed");
}

TEST_F(ServiceManagerTest, RegistrationRecordAndDuplicateName) {
  ASSERT_EQ(errorText(installService(def_, service_->exe())), "ok");
  const Status again = installService(def_, service_->exe());
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message().starts_with("create service: ")) << again.error().message();
  EXPECT_GT(again.error().message().size(), std::string("create service: ").size());

  // The record as the manager keeps it in the registry.
  const auto reg = runProcess({"reg",
                               {"query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + def_.name},
                               std::nullopt,
                               OutputCapture::kMerged});
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  for (const std::string& expected :
       {"ImagePath    REG_SZ    \"" + service_->exe() + "\"\r\n",  // quoted, no arguments
        std::string("Type    REG_DWORD    0x10\r\n"),              // own process
        std::string("Start    REG_DWORD    0x2\r\n"),              // automatic
        std::string("ErrorControl    REG_DWORD    0x1\r\n"),       // normal
        std::string("ObjectName    REG_SZ    LocalSystem\r\n"),
        "DisplayName    REG_SZ    " + def_.displayName + "\r\n",
        "Description    REG_SZ    " + def_.description + "\r\n"}) {
    EXPECT_NE(reg->output.find(expected), std::string::npos) << expected << "\n" << reg->output;
  }
}

TEST_F(ServiceManagerTest, StartErrorStopsTheService) {
  service_->failStart();
  ASSERT_EQ(errorText(installService(def_, service_->exe())), "ok");
  (void)startService(def_.name);  // may already see the failure, or not yet
  EXPECT_TRUE(eventually([&] { return service_->log().find("error:") != std::string::npos; }))
      << service_->log();
  EXPECT_TRUE(reaches(ServiceState::kStopped)) << stateText(queryService(def_.name));
  EXPECT_EQ(service_->log(), "service\nerror: refusing to start\n");
}

}  // namespace
}  // namespace kovo::platform
