// Time stamp texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kovo {

// "2026-12-15T18:18:04Z": RFC 3339 in UTC, whole seconds.
std::string formatRfc3339Utc(std::chrono::system_clock::time_point t);
// The same for whole seconds, over years 0 to 9999 (certificate validity
// reaches past what nanosecond time points hold).
std::string formatRfc3339Utc(std::chrono::sys_seconds t);

// RFC 3339 in UTC with the fraction of a second, trailing zeros dropped
// ("2026-12-15T18:18:04.5Z"; no fraction at all on a whole second).
std::string formatRfc3339NanoUtc(std::chrono::system_clock::time_point t);

// "2026/12/15 18:18:04": the log line prefix, without the trailing blank.
std::string formatLogTimestamp(std::chrono::system_clock::time_point t);

// Whole milliseconds from start until now (a report's duration).
std::int64_t elapsedMs(std::chrono::steady_clock::time_point start);

}  // namespace kovo
