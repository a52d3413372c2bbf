// Environment variables, in UTF-8 on both platforms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovo::platform {

// nullopt when the variable is not set (an empty value is still a value).
std::optional<std::string> getEnv(std::string_view name);
void setEnv(std::string_view name, std::string_view value);
void unsetEnv(std::string_view name);

// Where machine-wide program data lives when %ProgramData% is unset:
// C:\ProgramData on Windows, /var/lib on Linux.
std::string defaultProgramData();

// ':' on POSIX, ';' on Windows.
char pathListSeparator();

}  // namespace kovo::platform
