#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "fs_fixtures.h"

namespace kovo::testing {

namespace {

struct Saved {
  mode_t mode = 0;
  bool capsChanged = false;
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
};

__user_cap_header_struct capHeader() {
  __user_cap_header_struct h{};
  h.version = _LINUX_CAPABILITY_VERSION_3;
  h.pid = 0;  // this thread
  return h;
}

bool canRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool readable = true;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char byte;
    readable = ::read(fd, &byte, 1) >= 0;
  }
  ::close(fd);
  return readable;
}

}  // namespace

AccessDenied::AccessDenied(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  auto* saved = new Saved;
  saved->mode = st.st_mode & 07777;
  state_ = saved;
  // A folder keeps its read bit: its names can be listed, nothing in it reached.
  const mode_t denied = S_ISDIR(st.st_mode) ? (S_IRUSR | S_IRGRP | S_IROTH) : 0;
  if (::chmod(path_.c_str(), denied) != 0) return;
  if (::geteuid() == 0) {
    auto header = capHeader();
    if (::syscall(SYS_capget, &header, saved->caps) == 0) {
      __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
      std::memcpy(lowered, saved->caps, sizeof lowered);
      lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      header = capHeader();
      saved->capsChanged = ::syscall(SYS_capset, &header, lowered) == 0;
    }
  }
  struct stat inside {};
  active_ = S_ISDIR(st.st_mode) ? ::stat((path_ + "/.").c_str(), &inside) != 0 : !canRead(path_);
}

AccessDenied::~AccessDenied() {
  auto* saved = static_cast<Saved*>(state_);
  if (saved == nullptr) return;
  if (saved->capsChanged) {
    auto header = capHeader();
    (void)::syscall(SYS_capset, &header, saved->caps);
  }
  (void)::chmod(path_.c_str(), saved->mode);
  delete saved;
}

bool makeJunction(const std::string&, const std::string&) { return false; }

}  // namespace kovo::testing
