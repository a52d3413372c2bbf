// smart_scan: health and reliability counters of the physical disks through
// the Windows storage cmdlets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct Disk {
  std::string device_id;
  std::string model;
  std::string serial;
  std::int64_t size_gb = 0;
  std::string health_status;
  std::string media_type;
  std::int64_t temp_c = 0;
  std::int64_t power_on_hours = 0;
  std::int64_t power_cycle_count = 0;
  std::int64_t reallocated_sectors = 0;
  std::int64_t pending_sectors = 0;
  std::int64_t uncorrectable_errors = 0;
  std::int64_t wear_leveling = 0;
  std::int64_t read_error_rate = 0;

  void writeJson(JsonWriter& w) const;
  bool operator==(const Disk&) const = default;
};

struct SmartReport {
  std::string machine_id;
  std::string hostname;
  std::vector<Disk> disks;  // null when empty
  std::int64_t duration_ms = 0;
  std::string scanned_at;

  void writeJson(JsonWriter& w) const;
};

extern const std::string_view kSmartScript;

// The query's ConvertTo-Json output: a list, or one object for one disk;
// anything unreadable is no disks.
std::vector<Disk> parseSmartDisks(std::string_view output);
// " — 2 FAILED", " — worst: 1 with 5 reallocated" or "".
std::string smartSummarySuffix(const std::vector<Disk>& disks);

commands::Outcome doSmartScan(const commands::CommandContext& context);
SmartReport scanSmart();
std::vector<Disk> smartWindows();

}  // namespace kovo::scans
