// Enrollment carried by the executable itself: a trailer at the end of the
// file, or the file name. The portal writes them; the agent only reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "portal/config.h"

namespace kovo::core {

struct EmbeddedEnrollment {
  std::string token;
  std::string server;  // may be empty: the default portal then
};

// "KOVOENROLLv1" <JSON {"token","server"}> "KOVOENROLLEND" within the last
// 64 KiB; the last start marker wins.
std::optional<EmbeddedEnrollment> parseTrailer(std::string_view tail);

// "<anything>__kov_<token>__srv_<base64url server>.exe"; later parts win.
std::optional<EmbeddedEnrollment> parseFileName(std::string_view baseName);

// The running executable's trailer first, then its file name.
std::optional<EmbeddedEnrollment> loadEmbeddedEnrollment();
std::optional<EmbeddedEnrollment> embedFromTrailer(const std::string& executablePath);
std::optional<EmbeddedEnrollment> embedFromFilename(const std::string& executablePath);

}  // namespace kovo::core
