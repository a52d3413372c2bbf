// file_pull, fs_list and fs_read: the portal's read access to the machine's
// files. Opening the path the portal names is the job; nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

inline constexpr std::size_t kFilePullLimit = 10 * 1024 * 1024;
inline constexpr std::size_t kFsReadLimit = 40960;
inline constexpr std::size_t kFsListMaxEntries = 500;
inline constexpr std::size_t kFsListBudget = 48000;

struct FsEntry {
  std::string name;
  bool dir = false;
  std::int64_t size = 0;
  std::string modified;  // "" when the metadata cannot be read

  void writeJson(JsonWriter& w) const;
};

struct FsListing {
  std::string path;
  std::vector<FsEntry> entries;  // null when none
  std::int64_t total = 0;
  bool truncated = false;

  void writeJson(JsonWriter& w) const;
};

// The payload's "path"; "" when the payload is not an object with a text.
std::string payloadPath(std::string_view payload);
// The last element of a path, as the platform separates them.
std::string lastPathElement(std::string_view path);

// Folders first, then by name byte for byte; cut at 500 entries or when the
// size estimate would reach 48000.
FsListing listingOf(std::string path, std::vector<FsEntry> entries);

commands::Outcome doFilePull(const commands::CommandContext& context);
commands::Outcome doFsList(const commands::CommandContext& context);
commands::Outcome doFsRead(const commands::CommandContext& context);

}  // namespace kovo::scans
