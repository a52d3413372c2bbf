#include "scans/proc_list.h"

#include <algorithm>
#include <chrono>

#include "base/json_parse.h"
#include "base/text.h"
#include "commands/exec.h"
#include "hoststate/monitoring.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

constexpr auto kServiceQueryTimeout = 25s;

// A text member found without regard to the key's case; nullopt when the
// value is there but not a text.
std::optional<std::string> textMember(const nlohmann::json& object, std::string_view key) {
  for (const auto& [name, value] : object.items()) {
    if (!equalsIgnoreCaseAscii(name, key)) continue;
    if (value.is_null()) return std::string();
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }
  return std::string();
}

}  // namespace

const std::string_view kServiceListScript =
    "Get-Service | Select-Object Name,DisplayName,@{n='Status';e={$_.Status.ToString()}},"
    "@{n='StartType';e={try{$_.StartType.ToString()}catch{''}}} | ConvertTo-Json -Compress";

void ProcInfo::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("pid").value(pid);
  w.key("name").value(name);
  w.key("cpu").value(cpu);
  w.key("mem_mb").value(mem_mb);
  w.key("user").value(user);
  w.endObject();
}

void SvcInfo::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("name").value(name);
  if (!display.empty()) w.key("display").value(display);
  w.key("status").value(status);
  if (!startup.empty()) w.key("startup").value(startup);
  w.endObject();
}

std::vector<ProcInfo> listProcesses(const std::vector<platform::ProcessInfo>& processes,
                                    double nowUnix) {
  std::vector<ProcInfo> list;
  list.reserve(processes.size());
  for (const auto& p : processes) {
    if (p.name.empty()) continue;
    // lifetimeCpuPercent already rounds to two decimals, half up.
    list.push_back(ProcInfo{
        static_cast<std::int32_t>(p.pid), p.name, hoststate::lifetimeCpuPercent(p, nowUnix),
        static_cast<std::int64_t>(p.workingSetBytes.value_or(0) / 1048576), p.owner});
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const ProcInfo& a, const ProcInfo& b) { return a.cpu > b.cpu; });
  if (list.size() > kMaxListedProcesses) list.resize(kMaxListedProcesses);
  return list;
}

std::string normalizeStatus(std::string_view status) {
  const std::string s = toLowerAscii(status);
  const auto has = [&](std::string_view part) { return s.find(part) != std::string::npos; };
  if (has("fail")) return "failed";
  const bool active = has("running") || s == "active" || s.starts_with("active/");
  if (active) return has("exited") || has("dead") ? "stopped" : "running";
  if (has("stop") || has("dead") || has("inactive") || has("exited")) return "stopped";
  return s.empty() ? "unknown" : s;
}

std::vector<SvcInfo> parseServiceList(std::string_view output) {
  const std::string_view text = trimSpace(output);
  std::string list;
  const bool single = text.starts_with('{');
  if (single) list += '[';
  list += text;
  if (single) list += ']';
  std::vector<SvcInfo> services;
  const auto doc = parseJson(list);
  if (!doc || !doc->is_array()) return services;
  for (const auto& entry : *doc) {
    if (!entry.is_object()) break;
    const auto name = textMember(entry, "Name");
    const auto display = textMember(entry, "DisplayName");
    const auto status = textMember(entry, "Status");
    const auto startup = textMember(entry, "StartType");
    if (!name || !display || !status || !startup) break;
    services.push_back(SvcInfo{*name, *display, normalizeStatus(*status), toLowerAscii(*startup)});
  }
  return services;
}

commands::Outcome doProcList(const commands::CommandContext&) {
  const auto processes = platform::processes({.owner = true});
  if (!processes) return {"", 1, processes.error()};
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return {toJson(listProcesses(*processes, now)), 0, std::nullopt};
}

commands::Outcome doServiceList(const commands::CommandContext&) {
  const std::string output = commands::runCmd(
      kServiceQueryTimeout, "powershell",
      {"-NoProfile", "-NonInteractive", "-Command", std::string(kServiceListScript)});
  if (trimSpace(output).empty()) return {"[]", 0, std::nullopt};
  const auto services = parseServiceList(output);
  return {services.empty() ? "null" : toJson(services), 0, std::nullopt};
}

}  // namespace kovo::scans
