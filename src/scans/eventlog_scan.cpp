#include "scans/eventlog_scan.h"

#include "base/text.h"
#include "base/time_format.h"
#include "base/utf8.h"
#include "commands/exec.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

constexpr auto kQueryTimeout = 40s;

// The first `units` UTF-16 code units' worth of text, never splitting a
// character (an invalid byte counts as one unit, as U+FFFD would).
std::string_view firstUtf16Units(std::string_view text, std::size_t units) {
  std::size_t pos = 0, used = 0;
  while (pos < text.size()) {
    const auto d = utf8::decode(text, pos);
    const std::size_t need = d.valid && d.rune >= 0x10000 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    pos += d.width;
  }
  return text.substr(0, pos);
}

}  // namespace

void EventLogEntry::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("log").value(log);
  w.key("provider").value(provider);
  w.key("event_id").value(event_id);
  w.key("level").value(level);
  w.key("time_utc").value(time_utc);
  w.key("message").value(message);
  w.endObject();
}

void EventLogReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os").value(os);
  listOrNull(w, "events", events);
  w.key("duration_ms").value(duration_ms);
  if (!error.empty()) w.key("error").value(error);
  w.endObject();
}

std::string eventLogScript(int hoursBack, int maxEvents) {
  return "$ErrorActionPreference='SilentlyContinue';$start=(Get-Date).AddHours(-" +
         std::to_string(hoursBack) + ");" +
         "$f=@{LogName=@('System','Application');Level=@(1,2);StartTime=$start};"
         "Get-WinEvent -FilterHashtable $f -MaxEvents " +
         std::to_string(maxEvents) +
         " -ErrorAction SilentlyContinue |"
         " ForEach-Object {"
         "  $lvl=switch($_.Level){1{'Critical'}2{'Error'}3{'Warning'}default{'Info'}};"
         "  $m=([string]$_.Message) -replace '\\r?\\n',' ';if($m.Length -gt "
         "400){$m=$m.Substring(0,400)};"
         "  ('{0}|{1}|{2}|{3}|{4}|{5}' -f $_.LogName,$_.ProviderName,$_.Id,$lvl,"
         "$_.TimeCreated.ToUniversalTime().ToString('o'),$m)"
         " }";
}

std::vector<EventLogEntry> parseEventLines(std::string_view output) {
  std::vector<EventLogEntry> events;
  for (const std::string& line : splitLines(output)) {
    const auto fields = splitFields(line, 6);
    if (fields.size() < 6) continue;
    EventLogEntry e;
    e.log = std::string(trimSpace(fields[0]));
    e.provider = std::string(trimSpace(fields[1]));
    e.event_id = decimalValue(trimSpace(fields[2])).value_or(0);
    e.level = std::string(trimSpace(fields[3]));
    e.time_utc = std::string(trimSpace(fields[4]));
    // The script already cuts; the record keeps its bound whatever printed it.
    e.message = std::string(trimSpace(firstUtf16Units(fields[5], kEventMessageUnits)));
    events.push_back(std::move(e));
  }
  return events;
}

std::vector<EventLogEntry> eventLogWindows(int hoursBack, int maxEvents) {
  return parseEventLines(commands::runCmd(
      kQueryTimeout, "powershell",
      {"-NoProfile", "-NonInteractive", "-Command", eventLogScript(hoursBack, maxEvents)}));
}

EventLogReport scanEventLog() {
  const auto start = std::chrono::steady_clock::now();
  EventLogReport report;
  report.events = eventLogWindows(kEventLogHours, kEventLogMaxEvents);
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doEventLogScan(const commands::CommandContext& context) {
  const EventLogReport report = scanEventLog();
  return uploadThenSummary(context.config, "eventlog_report", report,
                           "event-log scan ran but report upload failed",
                           "reported " + std::to_string(report.events.size()) + " event(s) in " +
                               std::to_string(report.duration_ms) + "ms");
}

}  // namespace kovo::scans
