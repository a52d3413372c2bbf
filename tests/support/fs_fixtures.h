// File-system states that tests need and that are awkward to make: an
// unreadable file or folder, a junction.
#pragma once

#include <string>

namespace kovo::testing {

// Takes away this thread's right to read a path for as long as the guard
// lives, so tests can show how unreadable files and folders are handled.
// POSIX: the path's permission bits are cleared, and a root test run also
// drops, for this thread only, the capabilities that would override them.
// Windows: a file is held open with no sharing, so every other open fails.
class AccessDenied {
 public:
  explicit AccessDenied(std::string path);
  ~AccessDenied();
  AccessDenied(const AccessDenied&) = delete;
  AccessDenied& operator=(const AccessDenied&) = delete;

  // Whether reading is really refused now; a test skips when it is not.
  bool active() const { return active_; }

 private:
  std::string path_;
  bool active_ = false;
  void* state_ = nullptr;  // what the platform keeps to undo the denial
};

// A Windows junction (a mount-point reparse point) at link, naming the
// folder target; false where junctions cannot be made (POSIX, wine 8).
bool makeJunction(const std::string& link, const std::string& target);

}  // namespace kovo::testing
