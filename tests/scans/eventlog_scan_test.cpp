// Critical and error events from the Get-WinEvent script's lines.
#include "scans/eventlog_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using Args = std::vector<std::string>;

TEST(EventLinesTest, FieldsAndTheMessageAsTheLastField) {
  const std::string output =
      "System|Service Control Manager|7031|Error|2026-03-01T08:15:30.1234567Z|The Spooler service "
      "terminated unexpectedly. | It has done this 1 time(s).\r\n"
      "Application| Application Error |1000x|Critical| 2026-03-01T09:00:00.0000000Z |  Faulting "
      "app  \r\n"
      "System|too|few|fields|here\r\n"
      "\r\n";
  const std::vector<EventLogEntry> want = {
      {"System", "Service Control Manager", 7031, "Error", "2026-03-01T08:15:30.1234567Z",
       "The Spooler service terminated unexpectedly. | It has done this 1 time(s)."},
      {"Application", "Application Error", 0, "Critical", "2026-03-01T09:00:00.0000000Z",
       "Faulting app"},
  };
  EXPECT_EQ(parseEventLines(output), want);
}

TEST(EventLinesTest, MessagesKeepAtMost400Utf16Units) {
  const std::string head = "System|P|1|Error|T|";
  struct Case {
    std::string message, want;
  };
  const std::string euro = "\xE2\x82\xAC";      // one unit
  const std::string clef = "\xF0\x9D\x84\x9E";  // two units
  const Case cases[] = {
      {std::string(1000, 'x'), std::string(400, 'x')},
      {std::string(400, 'y'), std::string(400, 'y')},
      {[&] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += euro;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += euro;
         return s;
       }()},
      // A pair is never split: 399 units and then a two-unit character.
      {std::string(399, 'z') + clef + "tail", std::string(399, 'z')},
      // Cut first, then trimmed.
      {std::string(398, 'w') + "   more", std::string(398, 'w')},
  };
  for (const auto& c : cases) {
    const auto got = parseEventLines(head + c.message);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, c.want);
  }
}

TEST(EventLogReportTest, EmptyListIsNull) {
  EventLogReport r;
  EXPECT_EQ(toJson(r), R"({"os":"windows","events":null,"duration_ms":0})");
  r.events.push_back({"System", "P", 41, "Critical", "T", "M"});
  EXPECT_EQ(toJson(r), R"({"os":"windows","events":[{"log":"System","provider":"P","event_id":41,)"
                       R"("level":"Critical","time_utc":"T","message":"M"}],"duration_ms":0})");
}

TEST(EventLogScanTest, TheScriptAsPowerShellReceivesIt) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}, {"stdout", "System|Disk|7|Error|T|Bad block\r\n"}});
  const EventLogReport report = scanEventLog();
  ASSERT_EQ(report.events.size(), 1u);
  EXPECT_EQ(report.events[0].provider, "Disk");
  const std::string script =
      "$ErrorActionPreference='SilentlyContinue';$start=(Get-Date).AddHours(-24);"
      "$f=@{LogName=@('System','Application');Level=@(1,2);StartTime=$start};"
      "Get-WinEvent -FilterHashtable $f -MaxEvents 200 -ErrorAction SilentlyContinue |"
      " ForEach-Object {"
      "  $lvl=switch($_.Level){1{'Critical'}2{'Error'}3{'Warning'}default{'Info'}};"
      "  $m=([string]$_.Message) -replace '\\r?\\n',' ';if($m.Length -gt "
      "400){$m=$m.Substring(0,400)};"
      "  ('{0}|{1}|{2}|{3}|{4}|{5}' -f $_.LogName,$_.ProviderName,$_.Id,$lvl,"
      "$_.TimeCreated.ToUniversalTime().ToString('o'),$m)"
      " }";
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Args{"-NoProfile", "-NonInteractive", "-Command", script}));
  EXPECT_EQ(eventLogScript(24, 200), script);
}

}  // namespace
}  // namespace kovo::scans
