// ransomware_scan: signs of file-encrypting malware in the user's document
// folders (appended extensions, ransom-note names, a burst of recent
// changes) within a file budget and a time budget, scored 0 to 100.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct RansomwareReport {
  std::vector<std::string> ransom_notes;  // [] when none
  std::int64_t recent_modified = 0;
  int risk = 0;
  std::int64_t scanned = 0;
  std::vector<std::string> suspicious_extensions;  // [] when none

  void writeJson(JsonWriter& w) const;  // keys in alphabetical order, "os" first
};

struct RansomwareLimits {
  std::int64_t maxFiles = 30'000;
  std::chrono::milliseconds timeBudget{20'000};
  std::size_t maxPaths = 50;
  std::chrono::minutes recentWindow{60};
};

// The folders to walk: USERPROFILE's Documents, Desktop, Downloads and
// Pictures, or "C:\Users" without USERPROFILE.
std::vector<std::string> ransomwareScanRoots();

// Walks the roots in order with shared counters and deadline; the score is set.
RansomwareReport scanRansomware(const std::vector<std::string>& roots,
                                const RansomwareLimits& limits = {});
int ransomwareRisk(std::int64_t recent, std::size_t suspicious, std::size_t notes);

commands::Outcome doRansomwareScan(const commands::CommandContext& context);

}  // namespace kovo::scans
