// Installed applications from the registry query's lines.
#include "scans/software_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using Args = std::vector<std::string>;

TEST(SoftwareLinesTest, FieldsDuplicatesAndShortLines) {
  const std::string output =
      "7-Zip 23.01 (x64)|23.01|Igor Pavlov|20240105\r\n"
      // The same application in the 32-bit view, same version: once.
      "7-Zip 23.01 (x64)|23.01|Igor Pavlov (32-bit view)|20240106\r\n"
      // Same name, another version: kept.
      "7-Zip 23.01 (x64)|23.02|Igor Pavlov|\r\n"
      // Letter case counts.
      "7-zip 23.01 (x64)|23.01||\r\n"
      "Name Only\r\n"
      "|1.0|No Name|20200101\r\n"
      "  Spaced  |  2.0  |  Pub  |  20210101  \r\n"
      "Tool|Build|Vendor|2022|extra|fields\r\n"
      // A name and version that would meet if joined without a separator.
      "ab|c||\r\n"
      "a|bc||\r\n";
  const std::vector<Software> want = {
      {"7-Zip 23.01 (x64)", "23.01", "Igor Pavlov", "20240105", "registry"},
      {"7-Zip 23.01 (x64)", "23.02", "Igor Pavlov", "", "registry"},
      {"7-zip 23.01 (x64)", "23.01", "", "", "registry"},
      {"Name Only", "", "", "", "registry"},
      {"Spaced", "2.0", "Pub", "20210101", "registry"},
      {"Tool", "Build", "Vendor", "2022|extra|fields", "registry"},
      {"ab", "c", "", "", "registry"},
      {"a", "bc", "", "", "registry"},
  };
  EXPECT_EQ(parsePipeSoftware(output, "registry"), want);
  EXPECT_TRUE(parsePipeSoftware("\r\n \n", "registry").empty());
}

TEST(SoftwareLinesTest, ANameWithABarShiftsItsLine) {
  const auto got = parsePipeSoftware("Foo | Bar|1.0|Pub|2020", "registry");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Software{"Foo", "Bar", "1.0", "Pub|2020", "registry"}));
}

TEST(SoftwareReportTest, EmptyListIsNull) {
  SoftwareReport r;
  r.duration_ms = 3;
  EXPECT_EQ(toJson(r), R"({"os":"windows","software":null,"duration_ms":3})");
  r.software.push_back({"N", "", "", "", "registry"});
  EXPECT_EQ(
      toJson(r),
      R"({"os":"windows","software":[{"name":"N","version":"","publisher":"","install_date":"",)"
      R"("source":"registry"}],"duration_ms":3})");
}

TEST(SoftwareScanTest, QueriesBothRegistryViewsThroughPowerShell) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}, {"stdout", "App|1|Pub|20200101\r\n"}});
  const SoftwareReport report = scanSoftware();
  ASSERT_EQ(report.software.size(), 1u);
  EXPECT_EQ(report.software[0].source, "registry");
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Args{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                 "-Command", std::string(kSoftwareScript)}));
  const std::string& script = calls[0].args.back();
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference='SilentlyContinue';"));
  EXPECT_TRUE(script.ends_with("exit 0"));
  const auto native =
      script.find("'HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall'");
  const auto wow =
      script.find("'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall'");
  ASSERT_NE(native, std::string::npos);
  ASSERT_NE(wow, std::string::npos);
  EXPECT_LT(native, wow);
  EXPECT_NE(script.find("-not $p.SystemComponent"), std::string::npos);
  EXPECT_NE(
      script.find(
          "'{0}|{1}|{2}|{3}' -f $p.DisplayName,$p.DisplayVersion,$p.Publisher,$p.InstallDate"),
      std::string::npos);
}

}  // namespace
}  // namespace kovo::scans
