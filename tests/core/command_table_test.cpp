#include "core/command_table.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::core {
namespace {

// wake_on_lan is reached directly, with its own payload rules: a payload
// that is not JSON fails with "bad payload" rather than an unknown type.
TEST(CommandTableTest, WakeOnLanIsADirectCommand) {
  const commands::CommandTables& tables = agentCommandTables();
  EXPECT_TRUE(tables.direct.contains("wake_on_lan"));
  EXPECT_FALSE(tables.builtins.contains("wake_on_lan"));

  portal::Config config;
  config.CommandSigningKey = "key";
  portal::Command command{11, "wake_on_lan", "not json", ""};
  command.Sig = commands::commandSignature(config.CommandSigningKey, command);
  commands::SeenCommands seen;
  std::vector<commands::CommandResult> results;
  commands::processCommands(config, {command}, seen, tables,
                            [&](const commands::CommandResult& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_EQ(results[0].exitCode, -1);
  EXPECT_TRUE(results[0].result.starts_with("bad payload: ")) << results[0].result;
}

// network_perf ignores its payload, so it must not sit in runCommand's
// table, where a payload that is not JSON would fail first. (Running it
// here would probe the machine's real network.)
TEST(CommandTableTest, NetworkPerfIsADirectCommand) {
  const commands::CommandTables& tables = agentCommandTables();
  EXPECT_TRUE(tables.direct.contains("network_perf"));
  EXPECT_FALSE(tables.builtins.contains("network_perf"));
}

// proxmox_scan and vmware_poll ignore their payloads: one that is not JSON
// still reaches the handler, which on a host without pvesh skips.
TEST(CommandTableTest, VirtualizationCommandsAreDirect) {
  const commands::CommandTables& tables = agentCommandTables();
  for (const char* type : {"proxmox_scan", "vmware_poll"}) {
    EXPECT_TRUE(tables.direct.contains(type)) << type;
    EXPECT_FALSE(tables.builtins.contains(type)) << type;
  }
  kovo::testing::FakeTools none(kovo::testing::FakeTools::PathMode::kOnly);
  portal::Config config;
  config.CommandSigningKey = "key";
  portal::Command command{12, "proxmox_scan", "not json", ""};
  command.Sig = commands::commandSignature(config.CommandSigningKey, command);
  commands::SeenCommands seen;
  std::vector<commands::CommandResult> results;
  commands::processCommands(config, {command}, seen, tables,
                            [&](const commands::CommandResult& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_EQ(results[0].exitCode, 0);
  EXPECT_EQ(results[0].result, "not a Proxmox host (pvesh not found) — skipped");
}

// The scans of the agent's own installation and of the file system take
// no payload of runCommand's kind; the watchdog sits behind runCommand and
// is reported "failed" when neither of its tools did its part.
TEST(CommandTableTest, IntegrityScansAndTheWatchdog) {
  const commands::CommandTables& tables = agentCommandTables();
  for (const char* type : {"fim_scan", "ransomware_scan", "tamper_check"}) {
    EXPECT_TRUE(tables.direct.contains(type)) << type;
    EXPECT_FALSE(tables.builtins.contains(type)) << type;
  }
  EXPECT_TRUE(tables.builtins.contains("tamper_watchdog"));
  EXPECT_FALSE(tables.direct.contains("tamper_watchdog"));

  kovo::testing::FakeTools tools(kovo::testing::FakeTools::PathMode::kOnly);
  tools.install({"sc", "schtasks"});
  tools.rule({{"tool", "sc"}, {"stdout", "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n"}, {"exit", 5}});
  tools.rule({{"tool", "schtasks"}, {"stdout", ""}, {"exit", 1}});
  portal::Config config;
  config.CommandSigningKey = "key";
  portal::Command command{12, "tamper_watchdog", "not json: never read", ""};
  command.Sig = commands::commandSignature(config.CommandSigningKey, command);
  commands::SeenCommands seen;
  std::vector<commands::CommandResult> results;
  commands::processCommands(config, {command}, seen, tables,
                            [&](const commands::CommandResult& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_EQ(results[0].exitCode, 1);
  EXPECT_TRUE(results[0].result.starts_with("Windows watchdog not installed: sc and schtasks both failed.\n"))
      << results[0].result;
  ASSERT_EQ(tools.calls().size(), 2u);
}

}  // namespace
}  // namespace kovo::core
