#include "deploy/steps.h"

#include <algorithm>

#include "base/json_writer.h"
#include "base/text.h"
#include "deploy/download.h"
#include "deploy/shell.h"
#include "deploy/workspace.h"
#include "platform/fs.h"

namespace kovo::deploy {

namespace {

bool succeeded(const DeployStep& step, int exitCode) {
  if (step.successCodes.empty()) return exitCode == 0;
  return std::find(step.successCodes.begin(), step.successCodes.end(), exitCode) != step.successCodes.end();
}

// A name for inside the folder only: no folders of its own, no way up.
void failStep(StepRun& run, const DeployStep& step, std::string error) {
  run.result.outcome = "failed";
  run.result.error = std::move(error);
  run.stop = !step.continueOnError;
}

// Runs the command and fills out, exit and the outcome; the failure text
// is the prefix and the exit code.
void runCommand(StepRun& run, const DeployStep& step, std::string_view shell, const std::string& script,
                const std::string& folder, std::string_view failurePrefix) {
  const ShellRun ran = runDeployShell(shell, script, folder, kStepTimeout);
  run.result.out = truncateOutput(ran.output);
  run.result.exit = ran.exitCode;
  if (succeeded(step, ran.exitCode)) {
    run.result.outcome = "success";
  } else {
    failStep(run, step, std::string(failurePrefix) + std::to_string(ran.exitCode));
  }
}

}  // namespace

void StepResult::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.field("index", index).field("type", type).field("outcome", outcome);
  if (exit != 0) w.field("exit", exit);
  if (!out.empty()) w.field("out", out);
  if (!error.empty()) w.field("error", error);
  w.endObject();
}

std::string marshalMulti(std::string_view mode, std::string_view outcome, const std::vector<StepResult>& steps,
                         DeployClock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(DeployClock::now() - start);
  JsonWriter w(JsonWriter::Style::kIndented);
  w.beginObject();
  w.field("mode", mode).field("outcome", outcome).field("steps", steps);
  w.field("duration_ms", static_cast<std::int64_t>(elapsed.count()));
  w.endObject();
  return w.take();
}

Result<std::string> downloadStep(const std::string& folder, int index, const DeployStep& step) {
  if (!isHttpsUrl(step.url)) return fail("url must be https://");
  std::string name = step.as;
  if (name.empty()) {
    name = fileNameFromUrl(step.url, "file" + std::to_string(index) + ".bin");
  } else if (!isPlainFileName(name)) {
    return fail("as must be a plain file name (got " + kovo::quoted(name) + ")");
  }
  const std::string path = platform::joinPath({folder, name});
  auto downloaded = downloadFile(step.url, path);
  if (!downloaded) return fail(wrap("download failed", downloaded.error()));
  if (!step.sha256.empty() && !equalsIgnoreCaseAscii(step.sha256, downloaded->sha256)) {
    return fail("sha256 mismatch");
  }
  return path;
}

StepRun runOneDeployStep(int index, const std::string& folder, const std::string& lastFile, const DeployStep& step) {
  StepRun run;
  run.result.index = index;
  run.result.type = step.type;

  if (step.type == "download" || step.type == "msi" || step.type == "exe") {
    auto saved = downloadStep(folder, index, step);
    if (!saved) {
      failStep(run, step, saved.error().message());
      return run;
    }
    if (step.type == "download") {
      run.result.outcome = "success";
    } else if (step.type == "msi") {
      runCommand(run, step, "cmd", "msiexec /i \"" + *saved + "\" /qn /norestart " + step.args, folder,
                 "msiexec exit=");
    } else {
      runCommand(run, step, "powershell", "& \"" + *saved + "\" " + step.args, folder, "exe exit=");
    }
    if (run.result.outcome == "success") run.path = *saved;
  } else if (step.type == "winget") {
    if (trimSpace(step.id).empty()) {
      failStep(run, step, "winget step requires an id");
      return run;
    }
    runCommand(run, step, "powershell",
               "winget install --id " + step.id +
                   " -e --silent --accept-package-agreements --accept-source-agreements " + step.args,
               folder, "winget exit=");
  } else if (step.type == "run_script") {
    const std::string body = replaceAll(replaceAll(step.body, "{file}", lastFile), "{dir}", folder);
    runCommand(run, step, step.shell, body, folder, "exit=");
  } else if (step.type == "reboot") {
    // Only scheduled: how the shutdown tool answers changes nothing.
    (void)runDeployShell("cmd", "shutdown /r /t 60 /c \"KOVO RMM deploy reboot\"", folder, kRebootTimeout);
    run.result.outcome = "success";
    run.result.out = "reboot scheduled in 60s";
  } else {
    run.result.outcome = "skipped";
    run.result.error = "unknown step type: " + step.type;
  }
  return run;
}

commands::Outcome runDeploySteps(const std::vector<DeployStep>& steps, DeployClock::time_point start) {
  auto folder = DeployFolder::create();
  if (!folder) {
    const StepResult failed{.index = 0, .type = "", .outcome = "failed", .exit = 0, .out = "",
                            .error = "mktemp: " + folder.error().message()};
    return commands::Outcome{marshalMulti("multi-step", "failed", {failed}, start), -1, std::nullopt};
  }
  std::vector<StepResult> results;
  std::string lastFile;
  int exitCode = 0;
  std::string outcome = "success";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    StepRun run = runOneDeployStep(static_cast<int>(i), folder->path(), lastFile, steps[i]);
    if (run.result.outcome == "failed" && run.result.exit != 0) exitCode = run.result.exit;
    if (!run.path.empty()) lastFile = run.path;
    const bool stop = run.stop;
    results.push_back(std::move(run.result));
    if (stop) {
      if (exitCode == 0) exitCode = -1;
      outcome = "failed";
      break;
    }
  }
  return commands::Outcome{marshalMulti("multi-step", outcome, results, start), exitCode, std::nullopt};
}

}  // namespace kovo::deploy
