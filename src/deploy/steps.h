// Multi-step deployments: downloads, MSI and EXE installers, winget,
// scripts and a scheduled reboot, run in order in one deployment folder.
#pragma once

#include <string>
#include <vector>

#include "commands/outcome.h"
#include "deploy/package.h"
#include "deploy/payload.h"

namespace kovo::deploy {

inline constexpr std::chrono::minutes kStepTimeout{30};
inline constexpr std::chrono::seconds kRebootTimeout{60};

// One step's entry in the document; writeJson omits exit 0 and empty texts.
struct StepResult {
  int index = 0;
  std::string type;
  std::string outcome;  // "success", "failed", "skipped"
  int exit = 0;
  std::string out;
  std::string error;

  void writeJson(JsonWriter& w) const;
};

struct StepRun {
  std::string path;   // the file the step produced, if any
  bool stop = false;  // a failure that does not allow continuing
  StepResult result;
};

// The document {"mode", "outcome", "steps", "duration_ms"}, two-space indented.
std::string marshalMulti(std::string_view mode, std::string_view outcome, const std::vector<StepResult>& steps,
                         DeployClock::time_point start);

// Runs the steps in a fresh "kovo-deploy-*" folder, removed afterwards, until
// one fails without continue_on_error. Never an error: the exit code is the
// latest failed step's non-zero exit code, else -1 for a stopped run, else 0.
commands::Outcome runDeploySteps(const std::vector<DeployStep>& steps, DeployClock::time_point start);

// One step. lastFile is what "{file}" stands for in a run_script body.
StepRun runOneDeployStep(int index, const std::string& folder, const std::string& lastFile, const DeployStep& step);

// Fetches a download, msi or exe step's file into the folder and checks its
// digest; the saved path.
[[nodiscard]] Result<std::string> downloadStep(const std::string& folder, int index, const DeployStep& step);

}  // namespace kovo::deploy
