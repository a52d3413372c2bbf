// proc_list and service_list: on-demand listings answered in the command
// output itself; nothing is uploaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"
#include "platform/sysinfo.h"

namespace kovo::scans {

inline constexpr std::size_t kMaxListedProcesses = 300;

struct ProcInfo {
  std::int32_t pid = 0;
  std::string name;
  double cpu = 0;
  std::int64_t mem_mb = 0;
  std::string user;

  void writeJson(JsonWriter& w) const;
};

struct SvcInfo {
  std::string name;
  std::string display;  // omitted when empty
  std::string status;
  std::string startup;  // omitted when empty

  void writeJson(JsonWriter& w) const;
  bool operator==(const SvcInfo&) const = default;
};

extern const std::string_view kServiceListScript;

// Busiest first, at most kMaxListedProcesses; nameless processes left out.
std::vector<ProcInfo> listProcesses(const std::vector<platform::ProcessInfo>& processes,
                                    double nowUnix);
// Get-Service's ConvertTo-Json output; what parsed before a fault is kept.
std::vector<SvcInfo> parseServiceList(std::string_view output);
std::string normalizeStatus(std::string_view status);

commands::Outcome doProcList(const commands::CommandContext& context);
commands::Outcome doServiceList(const commands::CommandContext& context);

}  // namespace kovo::scans
