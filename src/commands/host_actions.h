// The portal's direct actions on the machine: scripts, restart, ending a
// process, service control. Portal-supplied names pass a strict character
// rule before they reach a command line.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "commands/outcome.h"

namespace kovo::commands {

// At most 120 bytes of ASCII letters, digits, blank, "-", "." and "_".
bool isAcceptableName(std::string_view name);

Outcome rebootHost();
Outcome killProcess(std::string_view process);
// type is start_service, stop_service or restart_service.
Outcome serviceAction(std::string_view type, std::string_view service);

// Payload decoding, kept apart from the actions so it can be exercised
// without starting a process.
struct RunScriptArgs {
  std::string script;
  std::string shell;
};
[[nodiscard]] Result<RunScriptArgs> decodeRunScript(const nlohmann::json& payload);
[[nodiscard]] Result<std::string> decodeKillProcess(const nlohmann::json& payload);    // "process"
[[nodiscard]] Result<std::string> decodeServiceAction(const nlohmann::json& payload);  // "service"

// Payload adapters for the command table.
Outcome handleRunScript(const nlohmann::json& payload);
Outcome handleKillProcess(const nlohmann::json& payload);
Outcome handleServiceAction(std::string_view type, const nlohmann::json& payload);

}  // namespace kovo::commands
