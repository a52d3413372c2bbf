#include "scans/fim_scan.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/json_parse.h"
#include "base/text.h"
#include "base/time_format.h"
#include "hoststate/inventory.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "portal/reports.h"
#include "scans/fields.h"
#include "scans/tree_walk.h"

namespace kovo::scans {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDefaultFimLimit = 500;
constexpr std::int64_t kMaxFimLimit = 2000;

std::int64_t adjustedLimit(std::int64_t maxFiles) {
  if (maxFiles < 1) return kDefaultFimLimit;
  return maxFiles > kMaxFimLimit ? kMaxFimLimit : maxFiles;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

bool patternHits(const std::string& pattern, std::string_view name) {
  return shellPatternMatch(pattern, name) || equalIgnoringCase(pattern, name);
}

Result<std::vector<std::string>> stringList(const nlohmann::json& object, std::string_view key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) return fail("json: " + std::string(key) + " is not a list of text");
  for (const auto& item : *it) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      return fail("json: " + std::string(key) + " is not a list of text");
    }
  }
  return out;
}

Result<FimWatch> watchFromJson(const nlohmann::json& item) {
  FimWatch watch;
  if (item.is_null()) return watch;
  if (!item.is_object()) return fail("json: a watch is not an object");
  ASSIGN_OR_RETURN(watch.path, memberString(item, "path"));
  ASSIGN_OR_RETURN(watch.recursive, memberBool(item, "recursive"));
  ASSIGN_OR_RETURN(watch.max_files, memberInt(item, "max_files"));
  ASSIGN_OR_RETURN(watch.includes, stringList(item, "includes"));
  ASSIGN_OR_RETURN(watch.excludes, stringList(item, "excludes"));
  return watch;
}

std::string modifiedText(const fs::file_time_type& t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return formatRfc3339Utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
}

// The entry for one file, or nothing when it is passed over.
std::optional<FimEntry> hashedEntry(const std::string& path) {
  std::error_code ec;
  const fs::path p = fsPath(path);
  // Links to files are read through; anything but a regular file is passed
  // over (reading a FIFO or a device would block or never end).
  if (!fs::is_regular_file(fs::status(p, ec)) || ec) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  if (size > static_cast<std::uintmax_t>(kFimMaxFileBytes)) return std::nullopt;
  auto digest = hashFile(path);
  if (!digest) return std::nullopt;
  return FimEntry{path, std::move(*digest), static_cast<std::int64_t>(size),
                  modifiedText(modified)};
}

}  // namespace

void FimWatch::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("path").value(path);
  w.key("recursive").value(recursive);
  if (max_files != 0) w.key("max_files").value(max_files);
  if (!includes.empty()) w.key("includes").value(includes);
  if (!excludes.empty()) w.key("excludes").value(excludes);
  w.endObject();
}

void FimEntry::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("path").value(path);
  w.key("sha256").value(sha256);
  w.key("size").value(size);
  if (!modified.empty()) w.key("modified").value(modified);
  w.endObject();
}

void FimReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("machine_id").value(machine_id);
  w.key("hostname").value(hostname);
  w.key("watch").value(watch);
  w.key("entries");
  if (entries.empty()) {
    w.nullValue();
  } else {
    w.value(entries);
  }
  if (truncated) w.key("truncated").value(true);
  w.key("duration_ms").value(duration_ms);
  w.key("scanned_at").value(scanned_at);
  w.endObject();
}

std::vector<FimWatch> defaultFimWatches() {
  return {
      FimWatch{"C:\\Windows\\System32\\drivers\\etc", false, 50, {}, {}},
      FimWatch{"C:\\Windows\\System32\\config",
               false,
               30,
               {"SAM", "SECURITY", "SOFTWARE", "SYSTEM"},
               {}},
  };
}

Result<std::vector<FimWatch>> parseFimPayload(std::string_view payload) {
  ASSIGN_OR_RETURN(const nlohmann::json doc, parseJson(payload));
  std::vector<FimWatch> watches;
  if (doc.is_null()) return watches;
  if (!doc.is_object()) return fail("json: the payload is not an object");
  const auto it = doc.find("watches");
  if (it == doc.end() || it->is_null()) return watches;
  if (!it->is_array()) return fail("json: watches is not a list");
  for (const auto& item : *it) {
    ASSIGN_OR_RETURN(FimWatch watch, watchFromJson(item));
    watches.push_back(std::move(watch));
  }
  return watches;
}

std::vector<FimWatch> fimWatches(std::string_view payload) {
  if (trimSpace(payload).empty() || payload == "{}") return defaultFimWatches();
  auto parsed = parseFimPayload(payload);
  if (!parsed || parsed->empty()) return defaultFimWatches();
  return std::move(*parsed);
}

bool fimIncluded(std::string_view name, const std::vector<std::string>& includes,
                 const std::vector<std::string>& excludes) {
  for (const auto& pattern : excludes) {
    if (patternHits(pattern, name)) return false;
  }
  if (includes.empty()) return true;
  for (const auto& pattern : includes) {
    if (patternHits(pattern, name)) return true;
  }
  return false;
}

Result<std::string> hashFile(const std::string& path, std::size_t bufferBytes) {
  auto hasher = platform::crypto::makeHasher(platform::crypto::Hash::kSha256);
  RETURN_IF_ERROR(platform::streamFile(path, bufferBytes,
                                       [&](std::string_view piece) { hasher->update(piece); }));
  return toHex(hasher->finish());
}

FimReport scanFim(const std::string& path, bool recursive, std::int64_t maxFiles,
                  const std::vector<std::string>& includes,
                  const std::vector<std::string>& excludes) {
  const auto start = std::chrono::steady_clock::now();
  FimReport report;
  report.hostname = hoststate::hostNames().Hostname;
  report.machine_id = hoststate::machineID();
  report.scanned_at = formatRfc3339Utc(std::chrono::system_clock::now());
  report.watch = FimWatch{path, recursive, maxFiles, includes, excludes};
  const auto limit = static_cast<std::size_t>(adjustedLimit(maxFiles));

  bool atRoot = true;
  walkTree(path, [&](const WalkEntry& entry) {
    if (atRoot) {
      atRoot = false;
      return entry.kind == EntryKind::kFolder ? WalkStep::kContinue : WalkStep::kStop;
    }
    if (entry.kind == EntryKind::kError) return WalkStep::kContinue;
    if (entry.kind == EntryKind::kFolder)
      return recursive ? WalkStep::kContinue : WalkStep::kSkipFolder;
    if (!fimIncluded(entry.name, includes, excludes)) return WalkStep::kContinue;
    if (auto hashed = hashedEntry(entry.path)) report.entries.push_back(std::move(*hashed));
    if (report.entries.size() >= limit) {
      report.truncated = true;
      return WalkStep::kStop;
    }
    return WalkStep::kContinue;
  });
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doFimScan(const commands::CommandContext& context) {
  const std::vector<FimWatch> watches = fimWatches(context.command.Payload);
  std::size_t files = 0;
  for (const FimWatch& w : watches) {
    const FimReport report = scanFim(w.path, w.recursive, w.max_files, w.includes, w.excludes);
    if (auto sent = portal::postReportFile(context.config, "msp-agent.php", "fim_report", report);
        !sent) {
      return {
          "", -1,
          Error("fim watch " + kovo::quoted(w.path) + " upload failed: " + sent.error().message())};
    }
    files += report.entries.size();
  }
  return {"fim: " + std::to_string(watches.size()) + " watches, " + std::to_string(files) +
              " files hashed",
          0, std::nullopt};
}

}  // namespace kovo::scans
