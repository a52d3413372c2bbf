// The process and service listings.
#include "scans/proc_list.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;
using Args = std::vector<std::string>;

platform::ProcessInfo proc(std::uint32_t pid, std::string name, double cpuSeconds, double created,
                           std::uint64_t bytes = 0, std::string owner = "") {
  platform::ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.cpuSeconds = cpuSeconds;
  p.createdAtUnix = created;
  p.workingSetBytes = bytes;
  p.owner = std::move(owner);
  return p;
}

TEST(ProcListTest, BusiestFirstRoundedAndCut) {
  const double now = 1'000'000;
  // 12.346% and 12.344% of 1000 seconds alive.
  std::vector<platform::ProcessInfo> ps = {
      proc(4, "low.exe", 123.44, now - 1000, 5 * 1048576 + 1048575, "NT AUTHORITY\\SYSTEM"),
      proc(8, "high.exe", 123.46, now - 1000, 1048575),
      proc(9, "", 999, now - 1),
  };
  ps.push_back(platform::ProcessInfo{.pid = 10, .name = "unreadable.exe"});
  const auto list = listProcesses(ps, now);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(toJson(list),
            R"([{"pid":8,"name":"high.exe","cpu":12.35,"mem_mb":0,"user":""},)"
            R"({"pid":4,"name":"low.exe","cpu":12.34,"mem_mb":5,"user":"NT AUTHORITY\\SYSTEM"},)"
            R"({"pid":10,"name":"unreadable.exe","cpu":0,"mem_mb":0,"user":""}])");

  std::vector<platform::ProcessInfo> many;
  for (std::uint32_t i = 0; i < 400; ++i)
    many.push_back(proc(i, "p" + std::to_string(i), i, now - 100));
  const auto top = listProcesses(many, now);
  ASSERT_EQ(top.size(), 300u);
  EXPECT_EQ(top.front().pid, 399);
  EXPECT_EQ(top.back().pid, 100);
  EXPECT_EQ(toJson(listProcesses({}, now)), "[]");
}

TEST(ProcListTest, TheRealProcessTableAnswers) {
  portal::Config config;
  const portal::Command command{1, "proc_list", "", ""};
  const auto out = doProcList(commands::CommandContext{config, command});
  ASSERT_FALSE(out.error) << out.error->message();
  const json list = json::parse(out.output);
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  EXPECT_LE(list.size(), 300u);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1]["cpu"], list[i]["cpu"]);
}

TEST(ServiceStatusTest, Normalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"Running", "running"},
      {"RUNNING", "running"},
      {"Stopped", "stopped"},
      {"StopPending", "stopped"},
      {"StartPending", "startpending"},
      {"Paused", "paused"},
      {"active/running", "running"},
      {"active", "running"},
      {"active/exited", "stopped"},
      {"inactive/dead", "stopped"},
      {"failed", "failed"},
      {"Failed/dead", "failed"},
      {"", "unknown"},
      {"activating", "activating"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeStatus(in), want) << in;
}

TEST(ServiceListTest, ParsedListsAndSingleObjects) {
  EXPECT_EQ(
      parseServiceList(
          R"([{"Name":"Spooler","DisplayName":"Print Spooler","Status":"Running",)"
          R"("StartType":"Automatic"},{"name":"wuauserv","displayname":"","status":"Stopped",)"
          R"("starttype":""}])"),
      (std::vector<SvcInfo>{{"Spooler", "Print Spooler", "running", "automatic"},
                            {"wuauserv", "", "stopped", ""}}));
  EXPECT_EQ(parseServiceList("\r\n{\"Name\":\"One\",\"DisplayName\":\"Only\",\"Status\":\"Paused\","
                             "\"StartType\":null}\r\n"),
            (std::vector<SvcInfo>{{"One", "Only", "paused", ""}}));
  // What parsed before a fault stays.
  EXPECT_EQ(parseServiceList(R"([{"Name":"A","Status":"Running"},{"Name":5},{"Name":"C"}])"),
            (std::vector<SvcInfo>{{"A", "", "running", ""}}));
  EXPECT_TRUE(parseServiceList("[{").empty());
  EXPECT_EQ(toJson(SvcInfo{"S", "", "running", ""}), R"({"name":"S","status":"running"})");
}

TEST(ServiceListTest, CommandOutputs) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  portal::Config config;
  const portal::Command command{1, "service_list", "", ""};
  const commands::CommandContext context{config, command};

  tools.rule(
      {{"tool", "powershell"},
       {"args",
        Args{"-NoProfile", "-NonInteractive", "-Command",
             "Get-Service | Select-Object Name,DisplayName,@{n='Status';e={$_.Status.ToString()}},"
             "@{n='StartType';e={try{$_.StartType.ToString()}catch{''}}} | ConvertTo-Json "
             "-Compress"}},
       {"stdout",
        R"({"Name":"Dhcp","DisplayName":"DHCP Client","Status":"Running","StartType":"Automatic"})"}});
  const auto one = doServiceList(context);
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_EQ(
      one.output,
      R"([{"name":"Dhcp","display":"DHCP Client","status":"running","startup":"automatic"}])");

  FakeTools empty(FakeTools::PathMode::kOnly);
  empty.install({"powershell"});
  empty.rule({{"stdout", "  \r\n"}});
  EXPECT_EQ(doServiceList(context).output, "[]");

  FakeTools garbage(FakeTools::PathMode::kOnly);
  garbage.install({"powershell"});
  garbage.rule({{"stdout", "Get-Service : Access denied"}});
  const auto bad = doServiceList(context);
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_EQ(bad.output, "null");
}

}  // namespace
}  // namespace kovo::scans
