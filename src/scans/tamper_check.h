// tamper_check and tamper_watchdog: samples of the agent's own installation
// (executable, configuration file, service state) for the portal to compare
// over time, and the crash-restart settings plus a start-if-stopped task.
//
// Both address the fixed service name "KovolanRMM", not the name the
// agent's own command line installs itself under.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

inline constexpr const char* kWatchedServiceName = "KovolanRMM";
inline constexpr const char* kWatchdogTaskName = "KovolanRMM-Watchdog";

struct TamperSample {
  std::string binary_path;  // omitted when empty, like every text here
  std::string binary_sha256;
  std::int64_t binary_size = 0;  // omitted when 0
  std::string binary_modified;
  std::string service_status;   // "running", "stopped", "missing" or "unknown"
  std::string auto_start;       // "enabled", "disabled" or "unknown"
  bool config_present = false;  // always written
  std::string config_modified;
  std::string agent_version;

  void writeJson(JsonWriter& w) const;
};

struct TamperReport {
  std::string machine_id;
  std::string hostname;
  TamperSample sample;
  std::int64_t duration_ms = 0;
  std::string scanned_at;

  void writeJson(JsonWriter& w) const;
};

// What "sc query" and "sc qc" print, read as the status and the start type.
std::string serviceStatusFrom(std::string_view queryOutput);
std::string autoStartFrom(std::string_view configOutput);

commands::Outcome doTamperCheck(const commands::CommandContext& context);
TamperReport scanTamper();
// (service status, auto start), from "sc query" and "sc qc".
std::pair<std::string, std::string> probeServiceState();

// The tamper_watchdog command. Fails only when both "sc" and "schtasks"
// failed: then nothing of the watchdog is in place.
commands::Outcome installWatchdog();

}  // namespace kovo::scans
