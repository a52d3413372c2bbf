#include "scans/ransomware_scan.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "portal/reports.h"
#include "scans/tree_walk.h"

namespace kovo::scans {

namespace {

constexpr std::array<std::string_view, 16> kSuspiciousExtensions = {
    ".encrypted", ".locked", ".crypt", ".crypto", ".enc", ".crypted", ".cerber", ".locky",
    ".wannacry",  ".wcry",   ".ryuk",  ".djvu",   ".aes", ".axx",     ".zepto",  ".odin"};

constexpr std::array<std::string_view, 13> kNoteFragments = {"how_to_decrypt",
                                                             "how-to-decrypt",
                                                             "decrypt_instruction",
                                                             "readme_for_decrypt",
                                                             "_readme.txt",
                                                             "help_decrypt",
                                                             "restore_files",
                                                             "recover_files",
                                                             "ransom",
                                                             "your_files_are_encrypted",
                                                             "decrypt_my_files",
                                                             "unlock_files",
                                                             "!!!readme"};

constexpr std::array<std::string_view, 12> kSkippedFolders = {
    ".git",   ".npm",    "cache",   ".cache",  "$recycle.bin",  "node_modules",
    ".cargo", "appdata", "library", "windows", "program files", "program files (x86)"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view extensionOf(std::string_view lowered) {
  const auto dot = lowered.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : lowered.substr(dot);
}

}  // namespace

void RansomwareReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os").value("windows");
  w.key("ransom_notes").value(ransom_notes);
  w.key("recent_modified").value(recent_modified);
  w.key("risk").value(risk);
  w.key("scanned").value(scanned);
  w.key("suspicious_extensions").value(suspicious_extensions);
  w.endObject();
}

std::vector<std::string> ransomwareScanRoots() {
  const std::string profile = platform::getEnv("USERPROFILE").value_or("");
  if (profile.empty()) return {"C:\\Users"};
  std::vector<std::string> roots;
  for (const char* folder : {"Documents", "Desktop", "Downloads", "Pictures"}) {
    roots.push_back(platform::joinPath({profile, folder}));
  }
  return roots;
}

int ransomwareRisk(std::int64_t recent, std::size_t suspicious, std::size_t notes) {
  const int recentPart = recent > 200 ? 30 : recent > 50 ? 15 : 0;
  const int extensionPart = static_cast<int>(std::min<std::size_t>(8 * suspicious, 40));
  const int notePart = static_cast<int>(std::min<std::size_t>(20 * notes, 40));
  return std::min(recentPart + extensionPart + notePart, 100);
}

RansomwareReport scanRansomware(const std::vector<std::string>& roots,
                                const RansomwareLimits& limits) {
  const auto now = std::chrono::system_clock::now();
  const auto cutoff = now - limits.recentWindow;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeBudget;
  RansomwareReport report;
  for (const std::string& root : roots) {
    walkTree(root, [&](const WalkEntry& entry) {
      if (entry.kind == EntryKind::kError) return WalkStep::kContinue;
      if (report.scanned >= limits.maxFiles || std::chrono::steady_clock::now() > deadline) {
        return WalkStep::kStop;
      }
      const std::string name = toLowerAscii(entry.name);
      if (entry.kind == EntryKind::kFolder) {
        return listed(kSkippedFolders, name) ? WalkStep::kSkipFolder : WalkStep::kContinue;
      }
      ++report.scanned;
      if (listed(kSuspiciousExtensions, extensionOf(name)) &&
          report.suspicious_extensions.size() < limits.maxPaths) {
        report.suspicious_extensions.push_back(entry.path);
      }
      for (const std::string_view fragment : kNoteFragments) {
        if (name.find(fragment) == std::string::npos) continue;
        if (report.ransom_notes.size() < limits.maxPaths) report.ransom_notes.push_back(entry.path);
        break;
      }
      std::error_code ec;
      const auto modified = std::filesystem::last_write_time(fsPath(entry.path), ec);
      if (!ec && std::chrono::file_clock::to_sys(modified) > cutoff) ++report.recent_modified;
      return WalkStep::kContinue;
    });
  }
  report.risk = ransomwareRisk(report.recent_modified, report.suspicious_extensions.size(),
                               report.ransom_notes.size());
  return report;
}

commands::Outcome doRansomwareScan(const commands::CommandContext& context) {
  const RansomwareReport report = scanRansomware(ransomwareScanRoots());
  if (auto sent =
          portal::postReportFile(context.config, "msp-agent.php", "ransomware_report", report);
      !sent) {
    return {"", 1, sent.error()};
  }
  return {"scanned " + std::to_string(report.scanned) + " files, " +
              std::to_string(report.recent_modified) + " recent mods, " +
              std::to_string(report.suspicious_extensions.size()) + " suspicious, " +
              std::to_string(report.ransom_notes.size()) + " notes \u2014 risk " +
              std::to_string(report.risk),
          0, std::nullopt};
}

}  // namespace kovo::scans
