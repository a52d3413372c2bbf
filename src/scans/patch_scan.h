// patch_scan and patch_install: pending Windows updates through the Windows
// Update Agent's scripting objects, driven by PowerShell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct Patch {
  std::string uid;
  std::string kb;
  std::string title;
  std::string severity;
  std::string category;
  std::int64_t size_mb = 0;

  void writeJson(JsonWriter& w) const;
  bool operator==(const Patch&) const = default;
};

struct PatchReport {
  std::string os = "windows";
  std::vector<Patch> patches;  // null when empty
  std::int64_t duration_ms = 0;
  std::string error;  // omitted when empty

  void writeJson(JsonWriter& w) const;
};

// The update search, exactly as PowerShell receives it.
extern const std::string_view kPatchSearchScript;

commands::Outcome doPatchScan(const commands::CommandContext& context);
PatchReport scanPatches();
std::vector<Patch> patchesWindows();
// One update per "uid|kb|title|severity|category|size" line.
std::vector<Patch> parsePatchLines(std::string_view output);
std::string normSeverity(std::string_view severity);

// The patch_install command: payload {"kbs": [...], "allow_reboot": bool}.
commands::Outcome handlePatchInstall(const nlohmann::json& payload);
commands::Outcome installPatches(const std::vector<std::string>& ids, bool allowReboot);
commands::Outcome installPatchesWindows(const std::vector<std::string>& ids, bool allowReboot);
// What installPatchesWindows hands to PowerShell for these (validated) ids.
std::string patchInstallScript(const std::vector<std::string>& ids);

}  // namespace kovo::scans
