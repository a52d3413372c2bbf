#include "platform/env.h"

#include <cstdlib>
#include <mutex>

namespace kovo::platform {

namespace {
// setenv/getenv are not safe against each other; the agent's own calls at
// least do not race.
std::mutex& envMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
  std::lock_guard lock(envMutex());
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void setEnv(std::string_view name, std::string_view value) {
  std::lock_guard lock(envMutex());
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unsetEnv(std::string_view name) {
  std::lock_guard lock(envMutex());
  ::unsetenv(std::string(name).c_str());
}

std::string defaultProgramData() { return "/var/lib"; }

char pathListSeparator() { return ':'; }

}  // namespace kovo::platform
