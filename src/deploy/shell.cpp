#include "deploy/shell.h"

#include <vector>

#include "deploy/workspace.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kovo::deploy {

namespace {

constexpr int kNameAttempts = 20;

struct Interpreter {
  std::string program;
  std::vector<std::string> args;  // the script path follows
  std::string extension;
};

Interpreter interpreterFor(std::string_view shell) {
  if (shell.empty() || shell == "auto" || shell == "powershell") {
    return {"powershell", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}, ".ps1"};
  }
  if (shell == "cmd") return {"cmd.exe", {"/c"}, ".bat"};
  if (shell == "sh") return {"sh", {}, ".sh"};
  return {"bash", {}, ".sh"};
}

// Removes the script file however the run ends.
struct ScriptFile {
  std::string path;
  ~ScriptFile() {
    if (!path.empty()) (void)platform::removeFile(path);
  }
};

Status writeScript(ScriptFile& file, std::string_view extension, std::string_view script) {
  const std::string temp = platform::tempDirectory();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    ASSIGN_OR_RETURN(const std::string name, newTempName());
    const std::string path = platform::joinPath({temp, name + std::string(extension)});
    // Claimed empty first: once the name is ours, a failed write still
    // leaves a file to remove.
    ASSIGN_OR_RETURN(const platform::CreateOutcome created, platform::createFileExclusive(path, ""));
    if (created == platform::CreateOutcome::kCreated) {
      file.path = path;
      return platform::appendFile(path, script);
    }
  }
  return fail("open " + platform::joinPath({temp, "kovo-deploy-*" + std::string(extension)}) + ": no free name");
}

}  // namespace

ShellRun runDeployShell(std::string_view shell, std::string_view script, const std::string& workingFolder,
                        std::chrono::milliseconds timeout) {
  Interpreter interpreter = interpreterFor(shell);
  ScriptFile file;
  if (auto written = writeScript(file, interpreter.extension, script); !written) {
    return ShellRun{"", -1, written.error()};
  }
  platform::ProcessSpec launch;
  launch.program = std::move(interpreter.program);
  launch.args = std::move(interpreter.args);
  launch.args.push_back(file.path);
  launch.capture = platform::OutputCapture::kMerged;
  launch.timeout = timeout;
  launch.workingDirectory = workingFolder;
  auto result = platform::runProcess(launch);
  if (!result) return ShellRun{"", -1, result.error()};
  return ShellRun{std::move(result->output), result->exitStatus, std::nullopt};
}

}  // namespace kovo::deploy
