// What a command handler returns: output text, an exit code and, for a
// failed command, an error. The dispatcher reports the output, or the
// error's text when the output is empty.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace kovo::commands {

struct Outcome {
  std::string output;
  int exitCode = 0;
  std::optional<Error> error;
};

}  // namespace kovo::commands
