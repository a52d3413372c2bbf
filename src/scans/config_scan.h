// config_scan: a small configuration snapshot for drift detection: the OS
// version, the firewall, the automatic services and the local
// Administrators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct ConfigSnapshot {
  std::string os_version;
  std::string firewall = "unknown";       // on, off, unknown
  std::vector<std::string> services;      // null when empty
  std::vector<std::string> local_admins;  // null when empty

  void writeJson(JsonWriter& w) const;
};

struct ConfigReport {
  std::string os = "windows";
  ConfigSnapshot snapshot;
  std::int64_t duration_ms = 0;

  void writeJson(JsonWriter& w) const;
};

extern const std::string_view kAutoServicesScript;
extern const std::string_view kLocalAdminsScript;
extern const std::string_view kOsVersionScript;

// netsh's "advfirewall show allprofiles state" output as on/off/unknown.
std::string firewallState(std::string_view netshOutput);

commands::Outcome doConfigScan(const commands::CommandContext& context);
ConfigReport scanConfig();
void configWindows(ConfigSnapshot& snapshot);

}  // namespace kovo::scans
