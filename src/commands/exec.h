// Running the external tools the agent learns the machine from. Output is
// taken byte for byte; the helpers never fail, callers read empty output as
// "unknown" (runScript excepted: it reports how the script ended).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "commands/outcome.h"

namespace kovo::commands {

using std::chrono::milliseconds;

// Standard output only, whatever the program did (not found, failed, timed out).
std::string runCmd(milliseconds timeout, std::string_view program, const std::vector<std::string>& args);

// As runCmd, and how the program ended, for callers that must tell a
// failure: exit code 0 and no error when it exited 0; otherwise its exit
// status (-1 when it could not start or was killed) and the platform's
// error ("exit status 5", or why it did not start).
Outcome runCmdChecked(milliseconds timeout, std::string_view program, const std::vector<std::string>& args);

// Standard output and standard error together, in the order written.
std::string runCmdLong(milliseconds timeout, std::string_view program,
                       const std::vector<std::string>& args);

// Runs the script text from a "kovo-posture-<n>.ps1" file in the temporary
// folder (UTF-8 with a byte-order mark, so Windows PowerShell reads
// non-ASCII text right), removed again on every path.
std::string runPwshScript(milliseconds timeout, std::string_view script);

// The run_script command: powershell for "" or "auto" or "powershell",
// bash otherwise; the script goes to standard input; five minutes at most.
Outcome runScript(std::string_view script, std::string_view shell);

// As runScript, with the script on the standard input of another program.
Outcome runScriptWith(std::string_view program, const std::vector<std::string>& args,
                      std::string_view script);

inline constexpr milliseconds kRunScriptTimeout{300'000};

}  // namespace kovo::commands
