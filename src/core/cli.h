// The command line: subcommand dispatch, usage text and exit statuses
// (0 success, 1 fatal, 2 flag errors).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovo::core {

// The four characters every portal enrollment token begins with.
inline constexpr std::string_view kEnrollmentTokenPrefix = "kov_";

// Nine lines and a final line feed.
std::string usageText();

// args[0] is the program; returns the process exit status.
int runCli(const std::vector<std::string>& args);

}  // namespace kovo::core
