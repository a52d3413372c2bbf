// Files with the access rules the agent needs, and the error texts of the
// platform ("open /x: no such file or directory" on POSIX, the system's
// message on Windows).
//
// Private means: POSIX folders 0700 and files 0600; Windows a protected
// access list that grants full control to Administrators and SYSTEM only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::platform {

[[nodiscard]] Result<std::string> readFile(const std::string& path);

// Streams the whole file to sink in pieces of at most bufferBytes, read
// into one buffer allocated per call. Only a regular file is read (a FIFO
// or device could block or never end): anything else fails to open. The
// open or read error is returned; the file is closed on every path.
[[nodiscard]] Status streamFile(const std::string& path, std::size_t bufferBytes,
                                const std::function<void(std::string_view)>& sink);

// Whether the path itself is a symbolic link or, on Windows, any reparse
// point (a junction too): walks never descend through one.
bool isLinkOrJunction(const std::string& path);

// The last maxBytes bytes of the file (all of it when shorter), in one read.
[[nodiscard]] Result<std::string> readFileTail(const std::string& path, std::size_t maxBytes);

// The first maxBytes bytes of the file (all of it when shorter). A read that
// fails part-way is an error: a file cut short never passes for the whole.
[[nodiscard]] Result<std::string> readFileHead(const std::string& path, std::size_t maxBytes);

struct PathInfo {
  bool isDirectory = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};
// What the path names, links followed ("stat <path>: ..." when it cannot).
[[nodiscard]] Result<PathInfo> pathInfo(const std::string& path);

struct FolderEntry {
  std::string name;
  bool isDirectory = false;      // the entry itself; a link to a folder is not one
  std::optional<PathInfo> info;  // the entry's own metadata; nullopt when unreadable
};
// The folder's entries ("." and ".." left out), in no particular order.
[[nodiscard]] Result<std::vector<FolderEntry>> listFolderEntries(const std::string& path);

// The path with symbolic links resolved; the path itself when that fails.
std::string resolveLinks(const std::string& path);

// Creates the folder and any missing parents; the folders it creates are
// private. Existing folders are left as they are (see makeFolderPrivate).
[[nodiscard]] Status createPrivateDirectories(const std::string& path);

// Restricts an existing folder to the private rule: the folder itself, not
// what it holds (on Windows the new list reaches only what is created in it
// from now on).
[[nodiscard]] Status makeFolderPrivate(const std::string& path);

// The names in a folder ("." and ".." left out), in no particular order.
[[nodiscard]] Result<std::vector<std::string>> listFolder(const std::string& path);

// Replaces the file with the data atomically (a private temporary file in
// the same folder, flushed, then renamed over the target), so a crash leaves
// either the old or the new content. The file ends up private.
[[nodiscard]] Status writePrivateFileAtomic(const std::string& path, std::string_view data);

// Whether only the owner (POSIX) or only Administrators, SYSTEM and the
// owner (Windows) are granted access to the file or folder.
[[nodiscard]] Result<bool> isPrivate(const std::string& path);

enum class CreateOutcome { kCreated, kExists };
// Creates a new file exclusively and writes data; kExists when the name is taken.
[[nodiscard]] Result<CreateOutcome> createFileExclusive(const std::string& path,
                                                        std::string_view data);

// Appends data to the file with one write (records stay whole when several
// processes append at once), creating it if needed.
[[nodiscard]] Status appendFile(const std::string& path, std::string_view data);

std::string tempDirectory();

// Joins the non-empty parts with the platform's separator and cleans the
// result ("." and ".." resolved lexically, no doubled or trailing separator).
std::string joinPath(std::initializer_list<std::string_view> parts);

// Whether c separates path elements: '/' on POSIX, '\\' and '/' on Windows.
bool isPathSeparator(char c);
// 2 for a path that starts with a drive ("C:", "C:name") on Windows; 0
// otherwise, and always on POSIX.
std::size_t drivePrefixLength(std::string_view path);

// Removes a file; a missing file is not an error.
[[nodiscard]] Status removeFile(const std::string& path);

}  // namespace kovo::platform
