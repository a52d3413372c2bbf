#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/time_format.h"

namespace kovo {

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

std::string formatLogLine(std::string_view message) {
  std::string line = formatLogTimestamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void logLine(std::string_view message) {
  const std::string line = formatLogLine(message);
  std::lock_guard lock(logMutex());
  if (sink()) {
    sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logFatal(std::string_view message) {
  logLine(message);
  std::exit(1);
}

void setLogSink(LogSink s) {
  std::lock_guard lock(logMutex());
  sink() = std::move(s);
}

}  // namespace kovo
