// The configuration snapshot: netsh's firewall states, the sorted service
// and administrator lists, the version, and each query as it was called.
#include "scans/config_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using Args = std::vector<std::string>;

constexpr const char* kAllOn =
    "\r\nDomain Profile "
    "Settings:\r\n----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\nPrivate Profile Settings:\r\n"
    "State                                 ON\r\n\r\nPublic Profile Settings:\r\n"
    "State                                 ON\r\nOk.\r\n\r\n";

TEST(FirewallStateTest, AnyProfileOffIsOff) {
  std::string oneOff = kAllOn;
  oneOff.replace(oneOff.rfind("ON"), 2, "OFF");
  EXPECT_EQ(firewallState(kAllOn), "on");
  EXPECT_EQ(firewallState(oneOff), "off");
  EXPECT_EQ(firewallState("state on\r\nstate on"), "on");
  EXPECT_EQ(firewallState("The requested operation requires elevation (Run as administrator)."),
            "off");
  EXPECT_EQ(firewallState(""), "unknown");
}

TEST(ConfigScanTest, TheSnapshotFromItsFourQueries) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"netsh", "powershell"});
  tools.rule({{"tool", "netsh"},
              {"args", Args{"advfirewall", "show", "allprofiles", "state"}},
              {"stdout", kAllOn}});
  tools.rule({{"tool", "powershell"},
              {"contains", "Win32_Service"},
              {"stdout", "wuauserv\r\nBITS\r\n  \r\nDhcp\r\n"}});
  tools.rule({{"tool", "powershell"},
              {"contains", "Get-LocalGroupMember"},
              {"stdout", "PC01\\admin\r\nCONTOSO\\Domain Admins\r\nPC01\\Administrator\r\n"}});
  tools.rule({{"tool", "powershell"},
              {"contains", "Win32_OperatingSystem"},
              {"stdout", " 10.0.22631 \r\n"}});
  const ConfigReport report = scanConfig();
  const std::string json = toJson(report);
  const std::string want =
      R"({"os":"windows","snapshot":{"os_version":"10.0.22631","firewall":"on",)"
      R"("services":["BITS","Dhcp","wuauserv"],)"
      R"("local_admins":["CONTOSO\\Domain Admins","PC01\\Administrator","PC01\\admin"]},"duration_ms":)" +
      std::to_string(report.duration_ms) + "}";
  EXPECT_EQ(json, want);

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].tool, "netsh");
  const Args ps = {"-NoProfile", "-NonInteractive", "-Command"};
  auto with = [&](const char* script) {
    Args a = ps;
    a.push_back(script);
    return a;
  };
  EXPECT_EQ(calls[1].args,
            with("Get-CimInstance Win32_Service -Filter \"StartMode='Auto'\" -ErrorAction "
                 "SilentlyContinue | ForEach-Object {$_.Name}"));
  EXPECT_EQ(calls[2].args,
            with("Get-LocalGroupMember -Group Administrators -ErrorAction SilentlyContinue | "
                 "ForEach-Object {$_.Name}"));
  EXPECT_EQ(calls[3].args, with("(Get-CimInstance Win32_OperatingSystem).Version"));
}

TEST(ConfigScanTest, NothingReadableGivesUnknownAndNulls) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"netsh", "powershell"});
  tools.rule({{"stdout", ""}});
  const ConfigReport report = scanConfig();
  EXPECT_EQ(toJson(report.snapshot),
            R"({"os_version":"","firewall":"unknown","services":null,"local_admins":null})");
}

}  // namespace
}  // namespace kovo::scans
