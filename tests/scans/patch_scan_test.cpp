// Pending updates read from the search script's lines, and patch_install's
// identity rule, script and reboot hand-off, with powershell and shutdown
// as stand-ins.
#include "scans/patch_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;
using Args = std::vector<std::string>;

TEST(PatchLinesTest, FieldsAndTheirRules) {
  struct Case {
    const char* line;
    Patch want;
  };
  const Case cases[] = {
      {"a1b2|5034441|Security Update|Critical|Security Updates|47",
       {"a1b2", "KB5034441", "Security Update", "critical", "Security Updates", 47}},
      {"u-2||Defender definitions|  |Definition Updates,Microsoft Defender Antivirus|0",
       {"u-2", "", "Defender definitions", "unknown",
        "Definition Updates,Microsoft Defender Antivirus", 0}},
      {"u3|KB890830|Malicious Software Removal Tool|IMPORTANT|Update Rollups|72",
       {"u3", "KB890830", "Malicious Software Removal Tool", "important", "Update Rollups", 72}},
      // Several bare numbers: KB goes in front of the first only; case
      // counts for the prefix.
      {"u4|111,222|Cumulative|Moderate|Updates|x12",
       {"u4", "KB111,222", "Cumulative", "moderate", "Updates", 0}},
      {"u5|kb42|Lower-case prefix|low|Drivers|3",
       {"u5", "KBkb42", "Lower-case prefix", "low", "Drivers", 3}},
      // A "|" in the title stays in the title; nothing after it shifts.
      {"u6|KB7|Tool | Update | x64|Critical|Tools|9",
       {"u6", "KB7", "Tool | Update | x64", "critical", "Tools", 9}},
      {"  u7 | 8 |  Spaced  | severe | Cat |  12 ", {"u7", "KB8", "Spaced", "unknown", "Cat", 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parsePatchLines(c.line);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want);
  }
}

TEST(PatchLinesTest, ShortAndEmptyLinesAreSkippedAndOrderKept) {
  const auto got = parsePatchLines(
      "\r\n"
      "only|five|fields|here|x\r\n"
      "id1|1|First|Low|C|1\r\n"
      "   \n"
      "id2|2|Second|Low|C|2");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uid, "id1");
  EXPECT_EQ(got[1].uid, "id2");
  EXPECT_TRUE(parsePatchLines("").empty());
}

TEST(PatchReportTest, EmptyListIsNullAndEmptyErrorIsOmitted) {
  PatchReport report;
  report.duration_ms = 12;
  EXPECT_EQ(toJson(report), R"({"os":"windows","patches":null,"duration_ms":12})");
  report.patches.push_back({"u", "KB1", "T <&>", "low", "C", 5});
  report.error = "e";
  EXPECT_EQ(toJson(report),
            R"({"os":"windows","patches":[{"uid":"u","kb":"KB1","title":"T \u003c\u0026\u003e",)"
            R"("severity":"low","category":"C","size_mb":5}],"duration_ms":12,"error":"e"})");
}

TEST(PatchScanTest, RunsTheSearchScriptAndReadsItsOutput) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule(
      {{"tool", "powershell"},
       {"stdout", "g-1|5001|Update \"one\"|Critical|Security|10\r\ng-2||Two|Low|Tools|1\r\n"}});
  const PatchReport report = scanPatches();
  ASSERT_EQ(report.patches.size(), 2u);
  EXPECT_EQ(report.patches[0].title, "Update \"one\"");
  EXPECT_EQ(report.patches[1].kb, "");
  EXPECT_GE(report.duration_ms, 0);
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (Args{"-NoProfile", "-NonInteractive", "-Command", std::string(kPatchSearchScript)}));
  EXPECT_NE(calls[0].args[3].find("Search('IsInstalled=0 and IsHidden=0')"), std::string::npos);
}

TEST(PatchScanTest, AFailingSearchGivesAnEmptyList) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}, {"stderr", "access denied"}, {"exit", 1}});
  EXPECT_TRUE(scanPatches().patches.empty());
}

class PatchInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_.install({"powershell", "shutdown"}); }
  FakeTools tools_{FakeTools::PathMode::kOnly};
};

TEST_F(PatchInstallTest, UnsafeIdentitiesAreRefusedBeforeAnythingRuns) {
  const struct {
    std::string id;
    std::string error;
  } cases[] = {
      {"abc'; Remove-Item C:\\ -Recurse; '",
       "unsafe patch id \"abc'; Remove-Item C:\\\\ -Recurse; '\""},
      {"a;b", "unsafe patch id \"a;b\""},
      {"$env:x", "unsafe patch id \"$env:x\""},
      {"caf\xC3\xA9", "unsafe patch id \"caf\xC3\xA9\""},
      {std::string(121, 'a'), "unsafe patch id \"" + std::string(121, 'a') + "\""},
      {"", "unsafe patch id \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The bad identity comes second: a good first one does not let it by.
    const auto out = installPatches({"good-id", c.id}, true);
    EXPECT_EQ(out.exitCode, -1);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), c.error);
  }
  const auto none = installPatches({}, false);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message(), "no patch ids");
  EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(PatchInstallTest, TheLongestSafeIdentityAndEveryAllowedCharacterPass) {
  tools_.rule({{"tool", "powershell"}, {"stdout", "no matching updates\r\n"}});
  const std::string longest(120, 'z');
  const auto out = installPatches({longest, "Az09 -._"}, false);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "no matching updates\r\n");
  ASSERT_EQ(tools_.calls().size(), 1u);
}

TEST_F(PatchInstallTest, TheScriptNamesTheWantedIdentitiesInOrder) {
  tools_.rule(
      {{"tool", "powershell"}, {"stdout", "installed 2 update(s); resultCode=2; reboot=False"}});
  const auto out = installPatches({"6b7e-1", "ffff-2"}, true);
  EXPECT_EQ(out.output, "installed 2 update(s); resultCode=2; reboot=False");
  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 1u);  // reboot=False: no restart, even when allowed
  const std::string script =
      "$ErrorActionPreference='SilentlyContinue';$want=@('6b7e-1','ffff-2');"
      "$s=New-Object -ComObject Microsoft.Update.Session;"
      "$r=$s.CreateUpdateSearcher().Search('IsInstalled=0');"
      "$coll=New-Object -ComObject Microsoft.Update.UpdateColl;"
      "foreach($u in $r.Updates){if($want -contains $u.Identity.UpdateID){$u.AcceptEula()|Out-Null;"
      "$coll.Add($u)|Out-Null}};"
      "if($coll.Count -eq 0){Write-Output 'no matching updates';exit 0};"
      "$d=$s.CreateUpdateDownloader();$d.Updates=$coll;$d.Download()|Out-Null;"
      "$i=$s.CreateUpdateInstaller();$i.Updates=$coll;$res=$i.Install();"
      "Write-Output ('installed '+$coll.Count+' update(s); resultCode='+$res.ResultCode+'; reboot='"
      "+$res.RebootRequired)";
  EXPECT_EQ(calls[0].tool, "powershell");
  EXPECT_EQ(calls[0].args, (Args{"-NoProfile", "-NonInteractive", "-Command", script}));
}

TEST_F(PatchInstallTest, ARequiredRestartIsScheduledOnlyWhenAllowed) {
  // Standard error is part of the output.
  tools_.rule({{"tool", "powershell"},
               {"stdout", "installed 1 update(s); resultCode=2; reboot=True"},
               {"stderr", "\nwarning"}});
  tools_.rule({{"tool", "shutdown"}, {"stdout", ""}});

  const auto held = installPatches({"id"}, false);
  EXPECT_EQ(held.output, "installed 1 update(s); resultCode=2; reboot=True\nwarning");
  ASSERT_EQ(tools_.calls().size(), 1u);

  const auto allowed = installPatches({"id"}, true);
  EXPECT_EQ(allowed.exitCode, 0);
  EXPECT_FALSE(allowed.error);
  EXPECT_EQ(
      allowed.output,
      "installed 1 update(s); resultCode=2; reboot=True\nwarning \xE2\x80\x94 reboot scheduled");
  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].tool, "shutdown");
  EXPECT_EQ(calls[2].args, (Args{"/r", "/t", "60", "/c", "Kovolan RMM: scheduled restart"}));
}

TEST_F(PatchInstallTest, PayloadShapes) {
  tools_.rule({{"tool", "powershell"}, {"stdout", "no matching updates"}});
  EXPECT_EQ(handlePatchInstall(json{{"kbs", {"a-1"}}, {"allow_reboot", false}}).output,
            "no matching updates");
  EXPECT_EQ(handlePatchInstall(json::object()).error->message(), "no patch ids");
  for (const json& bad :
       {json{{"kbs", "a-1"}}, json{{"kbs", {1}}}, json{{"kbs", {"a"}}, {"allow_reboot", "yes"}}}) {
    SCOPED_TRACE(bad.dump());
    const auto out = handlePatchInstall(bad);
    EXPECT_EQ(out.exitCode, -1);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->message().starts_with("bad payload: ")) << out.error->message();
  }
  EXPECT_EQ(tools_.calls().size(), 1u);
}

}  // namespace
}  // namespace kovo::scans
