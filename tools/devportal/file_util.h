// Small file helpers for the state folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::devportal {

[[nodiscard]] Result<std::string> readTextFile(const std::filesystem::path& path);

// Writes a temporary file beside the target and renames it over the target,
// so the CLI or a restarted portal never reads half a file. privateFile: mode
// 0600 (keys, the admin key).
[[nodiscard]] Status writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                                     bool privateFile);

}  // namespace kovo::devportal
