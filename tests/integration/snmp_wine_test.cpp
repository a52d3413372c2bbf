// The Windows SNMP engine against a real snmpd: the Windows build's snmpd
// tests cannot start snmpd under wine, so this native test starts one with
// the same users and runs them there.
#include <gtest/gtest.h>

#include "agents.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kovo::testing {
namespace {

TEST(SnmpUnderWineTest, TheWindowsEngineTalksToSnmpdOverV2cAndV3) {
  const auto dir = platform::getEnv("KOVO_WINDOWS_BIN_DIR");
  if (!dir || dir->empty()) GTEST_SKIP() << "KOVO_WINDOWS_BIN_DIR names no Windows build";
  if (snmp::testing::Snmpd::executable().empty()) GTEST_SKIP() << "snmpd is not on this machine";
  snmp::testing::Snmpd agent(snmp::testing::kTestUsers);
  ASSERT_TRUE(agent.running()) << agent.log();

  ScopedEnv port(snmp::testing::kExternalSnmpdPort, std::to_string(agent.port()));
  ScopedEnv quiet("WINEDEBUG", "-all");
  platform::ProcessSpec launch;
  launch.program = "wine";
  launch.args = {platform::joinPath({*dir, "kovo_snmp_tests.exe"}), "--gtest_filter=SnmpdTest.*"};
  launch.capture = platform::OutputCapture::kMerged;
  launch.timeout = std::chrono::milliseconds(180'000);
  const auto ran = platform::runProcess(launch);
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->exitStatus, 0) << ran->output;
  EXPECT_NE(ran->output.find("[  PASSED  ] 4 tests."), std::string::npos) << ran->output;
  EXPECT_EQ(ran->output.find("[  SKIPPED ]"), std::string::npos) << ran->output;
}

}  // namespace
}  // namespace kovo::testing
