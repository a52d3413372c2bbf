// fim_scan: a baseline of watched folders, one report per watch with the
// SHA-256 of every matching file. The portal compares successive reports;
// the agent keeps no state between scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct FimWatch {
  std::string path;
  bool recursive = false;
  std::int64_t max_files = 0;         // omitted when 0
  std::vector<std::string> includes;  // omitted when empty
  std::vector<std::string> excludes;  // omitted when empty

  void writeJson(JsonWriter& w) const;
  bool operator==(const FimWatch&) const = default;
};

struct FimEntry {
  std::string path;
  std::string sha256;
  std::int64_t size = 0;
  std::string modified;  // omitted when empty

  void writeJson(JsonWriter& w) const;
};

struct FimReport {
  std::string machine_id;
  std::string hostname;
  FimWatch watch;                 // as received, before the limit is adjusted
  std::vector<FimEntry> entries;  // null when empty
  bool truncated = false;         // written only when true
  std::int64_t duration_ms = 0;
  std::string scanned_at;

  void writeJson(JsonWriter& w) const;
};

// Files above this size are passed over.
inline constexpr std::int64_t kFimMaxFileBytes = 52'428'800;
// The read size of hashFile: large enough that the digest, not the system
// calls, sets the pace, and small enough to stay in the processor cache
// between the read and the digest (larger buffers measured slower in
// bench/scans_bench.cpp).
inline constexpr std::size_t kHashBufferBytes = 32 * 1024;

// The two watches used when the payload names none.
std::vector<FimWatch> defaultFimWatches();

// The payload's watches; an error for text that is not a payload object.
[[nodiscard]] Result<std::vector<FimWatch>> parseFimPayload(std::string_view payload);
// The watches to scan: the payload's, or the defaults when it is blank,
// "{}", not a payload or names no watch.
std::vector<FimWatch> fimWatches(std::string_view payload);

commands::Outcome doFimScan(const commands::CommandContext& context);
FimReport scanFim(const std::string& path, bool recursive, std::int64_t maxFiles,
                  const std::vector<std::string>& includes,
                  const std::vector<std::string>& excludes);
bool fimIncluded(std::string_view name, const std::vector<std::string>& includes,
                 const std::vector<std::string>& excludes);

// A shell file-name pattern against a whole name: "*", "?", "[...]" with
// ranges and "^"; case-sensitive; an invalid pattern matches nothing.
bool shellPatternMatch(std::string_view pattern, std::string_view name);

// Lowercase hexadecimal SHA-256 of the whole file, streamed.
[[nodiscard]] Result<std::string> hashFile(const std::string& path,
                                           std::size_t bufferBytes = kHashBufferBytes);

}  // namespace kovo::scans
