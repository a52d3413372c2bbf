// Shared by every backend that starts processes (Windows only).
#pragma once

#include <mutex>

namespace kovo::platform {

// Child ends of pipes are inheritable only while this is held, so that a
// process started by another thread never inherits them (it would keep our
// pipes open and the reads would not end).
std::mutex& spawnMutex();

}  // namespace kovo::platform
