// The tamper sample (executable, configuration file, service state through
// sc) and the watchdog's sc and schtasks calls, with faketool stand-ins.
#include "scans/tamper_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json_writer.h"
#include "fake_tools.h"
#include "platform/process.h"
#include "scans/fim_scan.h"
#include "scans/tree_walk.h"

namespace kovo::scans {
namespace {

namespace fs = std::filesystem;
using kovo::testing::FakeTools;
using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;
using Args = std::vector<std::string>;

const Args kFailureArgs = {"failure", "KovolanRMM", "reset=",
                           "86400",   "actions=",   "restart/5000/restart/5000/restart/60000"};
const Args kTaskArgs = {"/create", "/f",     "/tn", "KovolanRMM-Watchdog",
                        "/sc",     "minute", "/mo", "5",
                        "/ru",     "SYSTEM", "/tr", "sc start KovolanRMM"};

TEST(TamperServiceTest, StatusAndStartTypeWords) {
  struct Case {
    const char* output;
    const char* status;
    const char* autoStart;
  };
  const Case cases[] = {
      {"        STATE              : 4  RUNNING\r\n", "running", "unknown"},
      {"        STATE              : 1  STOPPED\r\n", "stopped", "unknown"},
      {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does "
       "not exist",
       "missing", "unknown"},
      {"", "unknown", "unknown"},
      {"state: running", "unknown", "unknown"},  // the words are case-sensitive
      {"RUNNING STOPPED", "running", "unknown"},
      {"        START_TYPE         : 2   AUTO_START\r\n", "unknown", "enabled"},
      {"        START_TYPE         : 3   DEMAND_START\r\n", "unknown", "disabled"},
      {"        START_TYPE         : 4   DISABLED\r\n", "unknown", "disabled"},
      {"        START_TYPE         : 2   AUTO_START  (DELAYED)\r\n", "unknown", "enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(serviceStatusFrom(c.output), c.status);
    EXPECT_EQ(autoStartFrom(c.output), c.autoStart);
  }
}

TEST(TamperServiceTest, ProbeRunsScQueryAndQc) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"sc"});
  tools.rule({{"args", {"query", "KovolanRMM"}}, {"stdout", "STATE : 1  STOPPED\r\n"}});
  tools.rule({{"args", {"qc", "KovolanRMM"}}, {"stdout", "START_TYPE : 3   DEMAND_START\r\n"}});
  EXPECT_EQ(probeServiceState(), (std::pair<std::string, std::string>{"stopped", "disabled"}));
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (Args{"query", "KovolanRMM"}));
  EXPECT_EQ(calls[1].args, (Args{"qc", "KovolanRMM"}));
}

TEST(TamperScanTest, SampleOfThisExecutableAndTheConfigFile) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"sc"});
  tools.rule({{"args_prefix", {"query"}},
              {"stdout", "[SC] OpenService FAILED 1060:\r\n"},
              {"exit", 1060}});
  tools.rule(
      {{"args_prefix", {"qc"}}, {"stdout", "[SC] OpenService FAILED 1060:\r\n"}, {"exit", 1060}});
  TempDir configDir;
  ScopedEnv env("KOVO_RMM_CONFIG_DIR", configDir.path());

  const TamperReport absent = scanTamper();
  EXPECT_FALSE(absent.sample.config_present);
  EXPECT_TRUE(absent.sample.config_modified.empty());
  EXPECT_EQ(absent.sample.service_status, "missing");
  EXPECT_EQ(absent.sample.auto_start, "unknown");
  EXPECT_EQ(absent.sample.agent_version, "1.26.0");
  const std::string exe = platform::currentExecutablePath().value();
  EXPECT_EQ(absent.sample.binary_path, exe);
  EXPECT_EQ(absent.sample.binary_sha256, hashFile(exe).value());
  EXPECT_EQ(absent.sample.binary_size, static_cast<std::int64_t>(fs::file_size(fsPath(exe))));
  EXPECT_EQ(absent.sample.binary_modified.size(), 20u);
  const std::string text = toJson(absent.sample);
  EXPECT_NE(text.find("\"config_present\":false"), std::string::npos) << text;
  EXPECT_EQ(text.find("config_modified"), std::string::npos) << text;

  std::ofstream(fsPath(configDir.file("config.json"))) << "{}";
  const TamperReport present = scanTamper();
  EXPECT_TRUE(present.sample.config_present);
  EXPECT_EQ(present.sample.config_modified.size(), 20u);

  auto keys = [](const std::string& json) {
    std::vector<std::string> out;
    const auto doc = nlohmann::ordered_json::parse(json);
    for (const auto& [k, v] : doc.items()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(toJson(present)),
            (Args{"machine_id", "hostname", "sample", "duration_ms", "scanned_at"}));
  EXPECT_EQ(
      keys(toJson(present.sample)),
      (Args{"binary_path", "binary_sha256", "binary_size", "binary_modified", "service_status",
            "auto_start", "config_present", "config_modified", "agent_version"}));
}

TEST(WatchdogTest, CommandLinesAndOutcomes) {
  struct Case {
    const char* name;
    int scExit, schtasksExit;
    bool failed;
    int exitCode;
  };
  const Case cases[] = {
      {"both succeed", 0, 0, false, 0},
      {"only sc fails", 5, 0, false, 0},
      {"only schtasks fails", 0, 1, false, 0},
      {"both fail", 60, 1, true, 1},
      {"both fail, schtasks's status first", 5, 2, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools(FakeTools::PathMode::kOnly);
    tools.install({"sc", "schtasks"});
    tools.rule(
        {{"tool", "sc"}, {"stdout", "[SC] ChangeServiceConfig2 SUCCESS"}, {"exit", c.scExit}});
    tools.rule({{"tool", "schtasks"},
                {"stdout", "SUCCESS: The scheduled task was created."},
                {"exit", c.schtasksExit}});
    const commands::Outcome out = installWatchdog();
    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, "sc");
    EXPECT_EQ(calls[0].args, kFailureArgs);
    EXPECT_EQ(calls[1].tool, "schtasks");
    EXPECT_EQ(calls[1].args, kTaskArgs);
    EXPECT_EQ(static_cast<bool>(out.error), c.failed);
    EXPECT_EQ(out.exitCode, c.exitCode);
    const std::string tail =
        "[SC] ChangeServiceConfig2 SUCCESS\nSUCCESS: The scheduled task was created.";
    if (c.failed) {
      EXPECT_EQ(out.output,
                "Windows watchdog not installed: sc and schtasks both failed.\n" + tail);
      EXPECT_EQ(out.error->message(), "watchdog not installed: sc: exit status " +
                                          std::to_string(c.scExit) + "; schtasks: exit status " +
                                          std::to_string(c.schtasksExit));
    } else {
      EXPECT_EQ(
          out.output,
          "Windows watchdog installed: crash-recovery + 5-min start-if-stopped task.\n" + tail);
    }
  }
}

TEST(WatchdogTest, NeitherToolPresentFails) {
  FakeTools tools(FakeTools::PathMode::kOnly);  // an empty PATH folder
  const commands::Outcome out = installWatchdog();
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_TRUE(out.output.starts_with("Windows watchdog not installed")) << out.output;
}

}  // namespace
}  // namespace kovo::scans
