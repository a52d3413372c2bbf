#include "core/command_table.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kovo::core
