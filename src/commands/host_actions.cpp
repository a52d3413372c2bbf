#include "commands/host_actions.h"

#include "base/json_parse.h"
#include "commands/dispatch.h"
#include "commands/exec.h"
#include "platform/process.h"

namespace kovo::commands {

namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr milliseconds kShutdownTimeout{20'000};
constexpr milliseconds kTaskkillTimeout{30'000};
constexpr milliseconds kServiceTimeout{90'000};

// Output is the prefix and whatever the tool wrote, in every case.
Outcome runTool(std::string_view prefix, std::string program, std::vector<std::string> args,
                milliseconds timeout) {
  platform::ProcessSpec launch{std::move(program), std::move(args), std::nullopt,
                             platform::OutputCapture::kMerged, timeout};
  auto result = platform::runProcess(launch);
  if (!result) return Outcome{std::string(prefix), -1, result.error()};
  Outcome outcome{std::string(prefix) + result->output, result->exitStatus, std::nullopt};
  if (result->exitStatus != 0) outcome.error = Error(platform::describeExit(*result));
  return outcome;
}

}  // namespace

bool isAcceptableName(std::string_view name) {
  if (name.size() > kMaxNameBytes) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Outcome rebootHost() {
  return runTool("reboot scheduled. ", "shutdown", {"/r", "/t", "60", "/c", "Kovolan RMM: scheduled restart"},
                 kShutdownTimeout);
}

Outcome killProcess(std::string_view process) {
  if (process.empty()) return Outcome{"", -1, Error("no process name")};
  if (!isAcceptableName(process)) return Outcome{"", -1, Error("invalid process name")};
  return runTool("", "taskkill", {"/IM", std::string(process), "/F", "/T"}, kTaskkillTimeout);
}

Outcome serviceAction(std::string_view type, std::string_view service) {
  if (service.empty()) return Outcome{"", -1, Error("no service name")};
  if (!isAcceptableName(service)) return Outcome{"", -1, Error("invalid service name")};
  const std::string name(service);
  std::string line;
  if (type == "restart_service") {
    line = "Restart-Service -Name '" + name + "' -Force";
  } else if (type == "stop_service") {
    line = "Stop-Service -Name '" + name + "' -Force";
  } else {
    line = "Start-Service -Name '" + name + "'";
  }
  return runTool("", "powershell", {"-NoProfile", "-NonInteractive", "-Command", line}, kServiceTimeout);
}

Result<RunScriptArgs> decodeRunScript(const nlohmann::json& payload) {
  RunScriptArgs args;
  ASSIGN_OR_RETURN(args.script, memberString(payload, "script"));
  ASSIGN_OR_RETURN(args.shell, memberString(payload, "shell"));
  return args;
}

Result<std::string> decodeKillProcess(const nlohmann::json& payload) { return memberString(payload, "process"); }

Result<std::string> decodeServiceAction(const nlohmann::json& payload) { return memberString(payload, "service"); }

Outcome handleRunScript(const nlohmann::json& payload) {
  auto args = decodeRunScript(payload);
  if (!args) return badPayload(args.error());
  return runScript(args->script, args->shell);
}

Outcome handleKillProcess(const nlohmann::json& payload) {
  auto process = decodeKillProcess(payload);
  if (!process) return badPayload(process.error());
  return killProcess(*process);
}

Outcome handleServiceAction(std::string_view type, const nlohmann::json& payload) {
  auto service = decodeServiceAction(payload);
  if (!service) return badPayload(service.error());
  return serviceAction(type, *service);
}

}  // namespace kovo::commands
