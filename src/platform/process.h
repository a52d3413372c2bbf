// Starting external programs, and this process's own command line and streams.
//
// POSIX: programs start with posix_spawn in a process group of their own;
// a time limit kills the whole group with SIGKILL. A process ended by a
// signal has no exit status (-1) and is described as "signal: killed".
// Windows: programs start with CreateProcessW inside a job object, with the
// argument list joined by the standard quoting rules (cmdline.h); a time
// limit terminates the job, and the process then reports exit status 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::platform {

enum class OutputCapture {
  kStdoutOnly,  // standard error goes to the null device
  kMerged,      // both streams into one pipe, interleaved as written
  kSeparate,    // each stream captured on its own
};

struct ProcessSpec {
  std::string program;  // a bare name is looked up on PATH
  std::vector<std::string> args;
  std::optional<std::string> input;  // standard input; the null device when absent
  OutputCapture capture = OutputCapture::kStdoutOnly;
  std::chrono::milliseconds timeout{60'000};
  std::string workingDirectory;  // empty: the agent's own
};

struct ProcessResult {
  std::string output;        // standard output, or both streams when merged
  std::string errorOutput;   // standard error, kSeparate only
  int exitStatus = -1;       // -1 when ended by a signal
  int signal = 0;            // POSIX: the signal that ended it
  bool timedOut = false;
};

// Runs the program to its end or its time limit, capturing as asked. The
// error is for a program that could not be started; everything after the
// start is in the result.
[[nodiscard]] Result<ProcessResult> runProcess(const ProcessSpec& launch);

// The platform's description of how a process ended when it did not exit 0:
// "exit status 3", or "signal: killed" on POSIX.
std::string describeExit(const ProcessResult& result);

// The full path of a program on PATH (and, on Windows, with the PATHEXT
// extensions). A name with a directory part is only checked for existence.
[[nodiscard]] Result<std::string> findExecutable(std::string_view name);

// This process's arguments in UTF-8 (on Windows from the wide command line).
std::vector<std::string> commandLineArguments(int argc, char** argv);

[[nodiscard]] Result<std::string> currentExecutablePath();

std::uint32_t currentProcessId();

// This process's own standard streams, byte for byte. On a Windows console
// the text is written as UTF-16 so that non-ASCII characters show.
std::string readAllStandardInput();
std::string readStandardInputChunk();  // empty at end of input
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

void sleepFor(std::chrono::milliseconds d);

}  // namespace kovo::platform
