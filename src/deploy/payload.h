// The deploy_package payload: one package, or a list of steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::deploy {

struct DeployStep {
  std::string type;  // "download", "msi", "exe", "winget", "run_script", "reboot"
  std::string url;
  std::string sha256;
  std::string as;  // file name inside the deployment folder
  std::string shell;
  std::string body;
  std::string args;
  std::string id;
  std::vector<std::int64_t> successCodes;  // empty: only 0
  bool continueOnError = false;
};

struct DeployPayload {
  std::string url;
  std::string sha256;
  std::string installCmd;
  std::string verifyCmd;
  std::string rollbackCmd;
  std::string shell;
  std::vector<DeployStep> steps;  // non-empty: multi-step mode
};

// Reads the payload as the portal's decoder writes it: absent or null members
// are zero values, a member of the wrong type is an error naming it.
[[nodiscard]] Result<DeployPayload> parseDeployPayload(std::string_view text);

}  // namespace kovo::deploy
