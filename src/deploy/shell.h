// Running one deployment script through its interpreter.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::deploy {

struct ShellRun {
  std::string output;  // standard output and standard error, in the order written
  int exitCode = -1;   // 0 success; the process's status; -1 when nothing ran
  std::optional<Error> error;  // the script could not be written or started
};

// Writes the script byte for byte to a "kovo-deploy-*" file in the system
// temporary directory (".bat" for "cmd", ".ps1" for powershell, ".sh" for
// the rest) and runs it; the file is removed again on every path.
//   "cmd"                       cmd.exe /c <file>
//   "powershell", "auto", ""    powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -File <file>
//   "sh"                        sh <file>
//   anything else               bash <file>
// Names are compared exactly ("CMD" is bash). The working folder is used
// when given. At the time limit the process is killed, its output so far
// kept, with a non-zero exit code (-1 on POSIX, 1 on Windows).
ShellRun runDeployShell(std::string_view shell, std::string_view script, const std::string& workingFolder,
                        std::chrono::milliseconds timeout);

}  // namespace kovo::deploy
