// What every posix_spawn of the agent shares (POSIX backends only).
#pragma once

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace kovo::platform::posix {

// A process group of its own, so a time-out can end the program's children
// too and the agent's terminal signals do not reach it; and default signal
// handling in the child, whatever the agent ignores.
inline void initSpawnAttributes(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
}

// NUL-terminated pointers into the texts, which must outlive them.
inline std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace kovo::platform::posix
