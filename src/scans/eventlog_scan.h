// eventlog_scan: the last day's critical and error events of the System and
// Application logs, through PowerShell's Get-WinEvent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct EventLogEntry {
  std::string log;
  std::string provider;
  std::int64_t event_id = 0;
  std::string level;
  std::string time_utc;
  std::string message;

  void writeJson(JsonWriter& w) const;
  bool operator==(const EventLogEntry&) const = default;
};

struct EventLogReport {
  std::string os = "windows";
  std::vector<EventLogEntry> events;  // null when empty
  std::int64_t duration_ms = 0;
  std::string error;  // omitted when empty

  void writeJson(JsonWriter& w) const;
};

inline constexpr int kEventLogHours = 24;
inline constexpr int kEventLogMaxEvents = 200;
// The longest message kept, in UTF-16 code units (as Windows counts).
inline constexpr std::size_t kEventMessageUnits = 400;

commands::Outcome doEventLogScan(const commands::CommandContext& context);
EventLogReport scanEventLog();
std::vector<EventLogEntry> eventLogWindows(int hoursBack, int maxEvents);
std::string eventLogScript(int hoursBack, int maxEvents);
// "log|provider|id|level|time|message" lines.
std::vector<EventLogEntry> parseEventLines(std::string_view output);

}  // namespace kovo::scans
