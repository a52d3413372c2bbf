// The deploy_package command: download one installer into a private
// folder, check its digest, install, verify, roll back when verification
// fails. A payload with steps runs them instead (steps.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "commands/dispatch.h"
#include "commands/outcome.h"

namespace kovo::deploy {

using DeployClock = std::chrono::steady_clock;

inline constexpr std::chrono::minutes kInstallTimeout{30};
inline constexpr std::chrono::minutes kVerifyTimeout{5};
inline constexpr std::chrono::minutes kRollbackTimeout{30};

// The single-package result document; writeJson omits what is marked so.
struct DeployResult {
  std::string stage;    // "download", "install", "verify", "rollback", "done"
  std::string outcome;  // "success", "failed", "rolled_back"
  std::int64_t downloadBytes = 0;  // omitted when 0
  std::string sha256Match;         // "ok", "mismatch", "skipped"; omitted when empty
  int installExit = 0;
  std::string installOut;  // omitted when empty, as the other outputs
  int verifyExit = 0;      // omitted when 0, as rollbackExit
  std::string verifyOut;
  int rollbackExit = 0;
  std::string rollbackOut;
  std::int64_t durationMs = 0;
  std::string error;  // omitted when empty

  void writeJson(JsonWriter& w) const;
};

// Sets duration_ms from start to now and writes the record, two-space indented.
std::string marshalDeploy(DeployClock::time_point start, DeployResult& result);

// The handler. Payload errors fail the command with exit code -1; once the
// deployment has begun every end is a document with the command done and
// the exit code telling success (0) from failure.
commands::Outcome doDeployPackage(const commands::CommandContext& context);

}  // namespace kovo::deploy
