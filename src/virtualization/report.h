// What the local scan and the remote polls share: the upload endpoint and
// the units of the virtualization report.
#pragma once

#include <cstdint>
#include <string_view>

namespace kovo::virtualization {

inline constexpr std::string_view kVirtualizationEndpoint = "msp-virtualization.php";

inline constexpr std::int64_t kMiB = 1'048'576;
inline constexpr std::int64_t kGiB = 1'073'741'824;

}  // namespace kovo::virtualization
