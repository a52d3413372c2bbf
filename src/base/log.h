// The process-wide log: "YYYY/MM/DD HH:MM:SS message" lines in UTC on
// standard error. Never log a secret: the agent secret and signing key stay
// out of every line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kovo {

void logLine(std::string_view message);

// Fatal: one log line, then exit status 1.
[[noreturn]] void logFatal(std::string_view message);

// Where finished lines go (standard error by default); tests capture with it.
// Passing an empty function restores standard error.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

// The line as the log writes it now, with its line feed.
std::string formatLogLine(std::string_view message);

}  // namespace kovo
