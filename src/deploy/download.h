// Fetching an installer to a file while hashing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::deploy {

// Connection, redirects and the whole body of one download.
inline constexpr std::chrono::minutes kDownloadTimeout{15};

struct DownloadedFile {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// GETs the URL with a client of its own (environment proxy, certificates
// verified, up to 10 redirects) and writes the body to path, created or
// truncated, hashing it on the way; no size limit. A status above 399 is the
// error "http <status>". The caller checks the scheme. A transfer that breaks
// part way leaves what arrived in the file.
[[nodiscard]] Result<DownloadedFile> downloadFile(std::string_view url, const std::string& path);

}  // namespace kovo::deploy
