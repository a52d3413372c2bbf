#include "hoststate/security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "fake_tools.h"

namespace kovo::hoststate {
namespace {

using kovo::testing::FakeCall;
using kovo::testing::FakeTools;
using kovo::testing::ScopedEnv;

// Captured from netsh on Windows 11 (CR LF line ends, trailing blanks kept).
constexpr const char* kNetshAllOn =
    "\r\nDomain Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Private Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Public Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\nOk.\r\n\r\n";

constexpr const char* kNetshPublicOff =
    "\r\nDomain Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Private Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Public Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 OFF\r\nOk.\r\n\r\n";

struct FirewallCase {
  const char* name;
  const char* output;
  std::optional<bool> expected;
};

TEST(SecurityParseTest, FirewallIsOnOnlyWhenEveryProfileIsOn) {
  const FirewallCase cases[] = {
      {"three profiles on", kNetshAllOn, true},
      {"public profile off", kNetshPublicOff, false},
      {"letter case ignored", "state on\nstate off\n", false},
      {"lower-case states all on", "Domain: state on\nPrivate: state on\n", true},
      {"service error text",
       "An error occurred while attempting to contact the Windows Defender Firewall service. "
       "Make sure that the service is running and try your request again.\r\n",
       false},
      {"only the closing Ok.", "Ok.\r\n", false},
      {"no output at all", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFirewallState(c.output), c.expected) << c.name;
  }
}

struct DefenderCase {
  const char* output;
  std::optional<DefenderStatus> expected;
};

TEST(SecurityParseTest, DefenderEnabledFlagAndSignatureAge) {
  const DefenderCase cases[] = {
      {"True|3\r\n", DefenderStatus{true, true}},
      {"True|8\r\n", DefenderStatus{true, false}},
      {"True|7\r\n", DefenderStatus{true, true}},
      {"False|1\r\n", DefenderStatus{false, true}},
      {"  true | 0 \r\n", DefenderStatus{true, true}},
      {"TRUE|4294967295\r\n", DefenderStatus{true, false}},  // never updated
      {"True|\r\n", DefenderStatus{true, std::nullopt}},
      {"True|3 days\r\n", DefenderStatus{true, std::nullopt}},
      {"True\r\n", DefenderStatus{true, std::nullopt}},
      {"Yes|2\r\n", DefenderStatus{false, true}},
      {"ERROR:Invalid class\r\n", std::nullopt},
      {"\r\n  ERROR:The term 'Get-MpComputerStatus' is not recognized\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDefenderStatus(c.output), c.expected) << kovo::quoted(c.output);
  }
}

struct ProductCase {
  const char* name;
  const char* output;
  std::optional<AntivirusProduct> expected;
};

TEST(SecurityParseTest, SecurityCenterFirstEnabledProductThatIsNotDefender) {
  // 0x61100: enabled, current; 0x61110: enabled, stale; 0x60100: disabled.
  const ProductCase cases[] = {
      {"enabled and current", "Sophos Anti-Virus|397568\r\n", AntivirusProduct{"Sophos Anti-Virus", true}},
      {"enabled and out of date", "Sophos Anti-Virus|397584\r\n", AntivirusProduct{"Sophos Anti-Virus", false}},
      {"disabled product", "Sophos Anti-Virus|393472\r\n", std::nullopt},
      {"bit 4 alone is not enabled", "Sophos Anti-Virus|16\r\n", std::nullopt},
      {"defender entries are ignored", "Windows Defender|397568\r\nMicrosoft DEFENDER Antivirus|397568\r\n",
       std::nullopt},
      {"first enabled wins",
       "Windows Defender|397568\r\nOld Scanner|393472\r\nESET Security|266256\r\nAvast Antivirus|266240\r\n",
       AntivirusProduct{"ESET Security", false}},
      {"unreadable lines are skipped",
       "no bar here\r\n|397568\r\n   |397568\r\nNorton|on\r\nNorton|397568|x\r\n  Norton 360  |  397568  \r\n",
       AntivirusProduct{"Norton 360", true}},
      {"no output", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSecurityCenterProducts(c.output), c.expected) << c.name;
  }
}

TEST(SecurityParseTest, BitLockerLinesBecomeTrimmedVolumes) {
  const auto volumes = parseBitLockerVolumes(
      "\r\nc: | On | FullyEncrypted | 100\r\n"
      "D:|Off|FullyDecrypted|0|extra\r\n"
      "E:|Off|FullyDecrypted\r\n"  // three pieces: skipped
      "   \r\n"
      "\\\\?\\Volume{1b2c}\\|Off|EncryptionInProgress|41.5\r\n");
  const std::vector<BitLockerVolume> expected = {
      {"C:", "On", "FullyEncrypted", "100"},
      {"D:", "Off", "FullyDecrypted", "0"},
      {"\\\\?\\VOLUME{1B2C}\\", "Off", "EncryptionInProgress", "41.5"},
  };
  EXPECT_EQ(volumes, expected);
  EXPECT_TRUE(parseBitLockerVolumes("").empty());
}

struct EncryptionCase {
  const char* name;
  const char* output;
  const char* systemDrive;
  const char* expected;
};

TEST(SecurityParseTest, DiskEncryptionDecisionAroundTheSystemDrive) {
  const EncryptionCase cases[] = {
      {"C: on, D: off", "C:|On|FullyEncrypted|100\r\nD:|Off|FullyDecrypted|0\r\n", "C:", "partial"},
      {"C: alone on", "C:|On|FullyEncrypted|100\r\n", "C:", "on"},
      {"C: and D: on", "C:|On|FullyEncrypted|100\r\nD:|1|FullyEncrypted|100\r\n", "C:", "on"},
      {"C: encrypting", "C:|Off|EncryptionInProgress|37\r\n", "C:", "partial"},
      {"D: decrypting, C: off", "C:|Off|FullyDecrypted|0\r\nD:|On|DecryptionInProgress|60\r\n", "C:",
       "partial"},
      {"pending counts as in progress", "C:|On|EncryptionPending|0\r\n", "C:", "partial"},
      {"C: off", "C:|Off|FullyDecrypted|0\r\n", "C:", "off"},
      {"numeric statuses", "C:|0|FullyDecrypted|0\r\n", "C:", "off"},
      {"C: off outweighs D: on", "D:|On|FullyEncrypted|100\r\nC:|Off|FullyDecrypted|0\r\n", "C:", "off"},
      {"suspended but encrypted", "C:|Off|FullyEncrypted|100\r\n", "C:", "on"},
      {"suspended data volume is not off", "C:|On|FullyEncrypted|100\r\nD:|Off|FullyEncrypted|100\r\n", "C:",
       "on"},
      {"later line wins", "C:|Off|FullyDecrypted|0\r\nC:|On|FullyEncrypted|100\r\n", "C:", "on"},
      {"comparisons are case-sensitive", "C:|on|fullyencrypted|100\r\n", "C:", "unknown"},
      {"neither on nor off", "C:|Unknown|EncryptionPaused|50\r\n", "C:", "unknown"},
      {"no system drive line", "D:|On|FullyEncrypted|100\r\n", "C:", "unknown"},
      {"system drive not known", "C:|On|FullyEncrypted|100\r\n", "", "unknown"},
      {"another system drive", "C:|Off|FullyDecrypted|0\r\nE:|On|FullyEncrypted|100\r\n", "E:", "partial"},
      {"no output", "", "C:", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diskEncryptionState(parseBitLockerVolumes(c.output), c.systemDrive), c.expected) << c.name;
  }
}

// The exact scripts the collector must hand to PowerShell.
const std::string kDefenderScript =
    R"ps(try { $m = Get-MpComputerStatus -ErrorAction Stop; Write-Output "$($m.AntivirusEnabled)|$($m.AntivirusSignatureAge)" } catch { Write-Output "ERROR:$($_.Exception.Message)" })ps";
const std::string kSecurityCenterScript =
    R"ps(Get-CimInstance -Namespace root\SecurityCenter2 -ClassName AntivirusProduct -ErrorAction SilentlyContinue | ForEach-Object { "$($_.displayName)|$($_.productState)" })ps";
const std::string kBitLockerScript =
    R"ps(Get-BitLockerVolume -ErrorAction SilentlyContinue | Where-Object { $_.VolumeType -eq 'OperatingSystem' -or $_.VolumeType -eq 'Data' } | ForEach-Object { "$($_.MountPoint)|$($_.ProtectionStatus)|$($_.VolumeStatus)|$($_.EncryptionPercentage)" })ps";
const std::vector<std::string> kNetshArgs = {"advfirewall", "show", "allprofiles", "state"};

void expectPwshScript(const FakeCall& call, const std::string& script) {
  EXPECT_EQ(call.tool, "powershell");
  ASSERT_EQ(call.args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(call.args.begin(), call.args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}));
  EXPECT_EQ(call.script, "\xEF\xBB\xBF" + script);
}

// Answers every query; each test picks what Defender and BitLocker report.
void scriptTools(FakeTools& tools, const char* netsh, const char* defender, const char* securityCenter,
                 const char* bitlocker) {
  tools.install({"netsh", "powershell"});
  tools.rule({{"tool", "netsh"}, {"args", kNetshArgs}, {"stdout", netsh}});
  tools.rule({{"tool", "powershell"}, {"contains", "Get-MpComputerStatus"}, {"stdout", defender}});
  tools.rule({{"tool", "powershell"}, {"contains", "SecurityCenter2"}, {"stdout", securityCenter}});
  tools.rule({{"tool", "powershell"}, {"contains", "Get-BitLockerVolume"}, {"stdout", bitlocker}});
}

TEST(SecurityCollectTest, DisabledDefenderDefersToAnotherVendorsProduct) {
  FakeTools tools;
  ScopedEnv drive("SystemDrive", " c: ");
  scriptTools(tools, kNetshAllOn, "False|2\r\n", "Windows Defender|397568\r\nESET Security|266256\r\n",
              "C:|On|FullyEncrypted|100\r\nD:|Off|FullyDecrypted|0\r\n");

  const Security s = securityWindows();
  EXPECT_EQ(toJson(s),
            R"({"firewall_enabled":true,"av_product":"ESET Security","av_enabled":true,)"
            R"("av_up_to_date":false,"disk_encryption":"partial","pending_patches":-1})");

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].tool, "netsh");
  EXPECT_EQ(calls[0].args, kNetshArgs);
  expectPwshScript(calls[1], kDefenderScript);
  expectPwshScript(calls[2], kSecurityCenterScript);
  expectPwshScript(calls[3], kBitLockerScript);
}

TEST(SecurityCollectTest, EnabledDefenderIsReportedWithoutAskingSecurityCenter) {
  FakeTools tools;
  ScopedEnv drive("SystemDrive", "C:");
  scriptTools(tools, kNetshPublicOff, "True|8\r\n", "ESET Security|266240\r\n", "C:|On|FullyEncrypted|100\r\n");

  EXPECT_EQ(toJson(securityWindows()),
            R"({"firewall_enabled":false,"av_product":"Microsoft Defender","av_enabled":true,)"
            R"("av_up_to_date":false,"disk_encryption":"on","pending_patches":-1})");
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  expectPwshScript(calls[1], kDefenderScript);
  expectPwshScript(calls[2], kBitLockerScript);
}

TEST(SecurityCollectTest, DefenderErrorLeavesAntivirusOutEvenWithAnotherProduct) {
  FakeTools tools;
  ScopedEnv drive("SystemDrive", std::nullopt);  // no system drive: BitLocker cannot be judged
  scriptTools(tools, "", "ERROR:Operation failed with the following error: 0x800106ba\r\n",
              "ESET Security|266240\r\n", "C:|On|FullyEncrypted|100\r\n");

  EXPECT_EQ(securityWindows(), Security{});
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, kNetshArgs);
  expectPwshScript(calls[1], kDefenderScript);
  expectPwshScript(calls[2], kBitLockerScript);
}

TEST(SecurityCollectTest, MissingToolsLeaveTheStartingValues) {
  FakeTools onlyFakes(FakeTools::PathMode::kOnly);  // neither netsh nor powershell exists
  ScopedEnv drive("SystemDrive", "C:");
  Security s;
  EXPECT_NO_THROW(s = securityWindows());
  EXPECT_EQ(toJson(s), R"({"disk_encryption":"unknown","pending_patches":-1})");
  EXPECT_TRUE(onlyFakes.calls().empty());
}

TEST(SecurityCollectTest, GarbageOutputGivesTheRuleValuesAndNeverThrows) {
  FakeTools tools;
  ScopedEnv drive("SystemDrive", "C:");
  tools.install({"netsh", "powershell"});
  tools.rule({{"stdout", "\x01#~ \xc2\xa4|| |\r\n\t\x7f"}, {"exit", 1}});

  Security s;
  EXPECT_NO_THROW(s = securityWindows());
  // Non-empty netsh text without a state is a firewall that is not on; a
  // Defender answer that is not "True" is Defender disabled, and unreadable
  // product and volume lines change nothing after that.
  EXPECT_EQ(toJson(s),
            R"({"firewall_enabled":false,"av_product":"Microsoft Defender","av_enabled":false,)"
            R"("disk_encryption":"unknown","pending_patches":-1})");
  EXPECT_EQ(tools.calls().size(), 4u);
}

}  // namespace
}  // namespace kovo::hoststate
