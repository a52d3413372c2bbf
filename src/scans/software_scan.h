// software_scan: the applications registered for uninstallation in both
// registry views, read through PowerShell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct Software {
  std::string name;
  std::string version;
  std::string publisher;
  std::string install_date;
  std::string source;

  void writeJson(JsonWriter& w) const;
  bool operator==(const Software&) const = default;
};

struct SoftwareReport {
  std::string os = "windows";
  std::vector<Software> software;  // null when empty
  std::int64_t duration_ms = 0;
  std::string error;  // omitted when empty

  void writeJson(JsonWriter& w) const;
};

extern const std::string_view kSoftwareScript;

commands::Outcome doSoftwareScan(const commands::CommandContext& context);
SoftwareReport scanSoftware();
std::vector<Software> softwareWindows();
// "name|version|publisher|date" lines; the first of each exact name and
// version pair is kept.
std::vector<Software> parsePipeSoftware(std::string_view output, std::string_view source);

}  // namespace kovo::scans
