// Enrolling from what the executable carries, and the build's default portal.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "portal/config.h"

namespace kovo::core {

// The maker's portal, used when a token comes without a server.
inline constexpr std::string_view kDefaultPortalUrl = KOVO_DEFAULT_PORTAL_URL;

// nullopt when the executable carries no enrollment; otherwise the result of
// enrolling with it (against the default portal when it names none).
[[nodiscard]] Result<std::optional<portal::Config>> enrollFromEmbedded();

}  // namespace kovo::core
