// A depth-first walk of a folder tree, shared by the scans that read the
// file system: the entries of each folder in byte-wise order of their names,
// each folder visited before what it holds. Symbolic links and junctions
// below the root are reported as plain entries and never entered, so no
// link can make the walk loop; a root that is a link is followed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kovo::scans {

enum class EntryKind {
  kFolder,  // a real folder, entered unless the visitor says otherwise
  kOther,   // files, links, junctions, devices: anything not entered
  kError,   // the entry could not be read (a missing root, a vanished entry)
};

struct WalkEntry {
  const std::string& path;  // the parent's path joined with the name (the root as given)
  std::string_view name;    // the last path element
  EntryKind kind;
};

enum class WalkStep { kContinue, kSkipFolder, kStop };

// Calls visit for the root and then for everything below it. A folder that
// cannot be listed (or stops listing part-way) contributes what was read.
void walkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit);

// UTF-8 texts to and from paths, the same on both platforms.
std::filesystem::path fsPath(std::string_view utf8);
std::string utf8Path(const std::filesystem::path& path);

}  // namespace kovo::scans
