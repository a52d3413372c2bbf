// Flags of the form -name value, --name value, -name=value, --name=value.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kovo::core {

struct FlagSpec {
  std::string name;
  std::string help;
};

struct FlagParse {
  enum class Kind { kOk, kHelp, kError } kind = Kind::kOk;
  std::map<std::string, std::string, std::less<>> values;  // every declared flag, "" when not given
  std::string diagnostic;  // for kHelp and kError: what to print on standard error
};

// Parses args (those after the subcommand) until the first non-flag
// argument or "--"; the rest is ignored.
FlagParse parseFlags(std::string_view command, const std::vector<FlagSpec>& specs,
                     const std::vector<std::string>& args);

}  // namespace kovo::core
