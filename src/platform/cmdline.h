// The Windows command-line quoting rules, as pure text functions, so both
// builds can test them; the Windows process backend uses them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovo::platform {

// One argument quoted so that the standard parser restores it: an empty
// argument or one with a blank, tab or double quote is enclosed in double
// quotes, each inner quote and the backslashes before it are escaped, and
// backslashes before the closing quote are doubled.
std::string quoteWindowsArgument(std::string_view arg);

// program followed by args, each quoted, separated by one blank.
std::string joinWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// The standard parser (CommandLineToArgvW rules for arguments after the first).
std::vector<std::string> splitWindowsCommandLine(std::string_view line);

}  // namespace kovo::platform
