// What both deployment modes share: the private deployment folder, the
// names of temporary files, file names taken from URLs, the output cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::deploy {

inline constexpr std::size_t kMaxStoredOutput = 8000;

// Script output as the result documents keep it: whole up to 8000 bytes,
// else the first 8000 bytes and "\n...(truncated)".
std::string truncateOutput(std::string_view output);

// "https://" in any letter case.
bool isHttpsUrl(std::string_view url);

// "kovo-deploy-" and 32 random hexadecimal digits, unguessable so that no
// other account can plant a folder or file under the name beforehand.
[[nodiscard]] Result<std::string> newTempName();

// A name that stays inside the folder it is joined to: not empty, "." or
// "..", and free of slashes, backslashes, colons (on Windows "D:x" names
// another drive's current folder, "x:y" a stream of x) and NUL.
bool isPlainFileName(std::string_view name);

// The last part of the URL text taken as a file path (trailing separators
// dropped, then what follows the last slash or backslash); fallback when
// nothing is left, it holds a query ("?"), or it is not a plain file name.
std::string fileNameFromUrl(std::string_view url, std::string_view fallback);

// Every occurrence of from replaced by to, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// A "kovo-deploy-*" folder in the system temporary directory, private to
// the agent, removed with everything in it when the object goes.
class DeployFolder {
 public:
  [[nodiscard]] static Result<DeployFolder> create();
  DeployFolder(DeployFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  DeployFolder& operator=(DeployFolder&&) = delete;
  DeployFolder(const DeployFolder&) = delete;
  ~DeployFolder();

  const std::string& path() const { return path_; }

 private:
  explicit DeployFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace kovo::deploy
