#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "platform/env.h"
#include "platform/posix/errors.h"

namespace kovo::platform {

namespace {

using posix::errnoText;

Error pathError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + errnoText(err));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1'000'000'000'000ULL);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (n < 0) return fail(pathError("read", path, err));
    return data;
  }
}

Status streamFile(const std::string& path, std::size_t bufferBytes,
                  const std::function<void(std::string_view)>& sink) {
  // Non-blocking open so a FIFO put in a file's place cannot hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = st.st_mode == 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return fail(pathError("open", path, err));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A small file needs no large buffer (a scan reads thousands of them).
  const std::size_t size = std::min(std::max<std::size_t>(bufferBytes, 1),
                                    std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096));
  std::unique_ptr<char[]> buf(new char[size]);
  while (true) {
    const ssize_t n = ::read(fd, buf.get(), size);
    if (n > 0) {
      sink(std::string_view(buf.get(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (n < 0) return fail(pathError("read", path, err));
    return {};
  }
}

bool isLinkOrJunction(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::string> readFileTail(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(pathError("stat", path, err));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t want = std::min(size, maxBytes);
  std::string data(want, '\0');
  const ssize_t n = ::pread(fd, data.data(), want, static_cast<off_t>(size - want));
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(pathError("read", path, err));
  data.resize(static_cast<std::size_t>(n));
  return data;
}

Result<std::string> readFileHead(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  std::string data;
  std::size_t have = 0;
  while (have < maxBytes) {
    data.resize(std::min(maxBytes, have + (std::size_t{1} << 20)));
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(pathError("read", path, err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(have);
  return data;
}

namespace {

PathInfo infoOf(const struct stat& st) {
  PathInfo info;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

}  // namespace

Result<PathInfo> pathInfo(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  return infoOf(st);
}

Result<std::vector<FolderEntry>> listFolderEntries(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(pathError("open", path, err));
  }
  std::vector<FolderEntry> entries;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = std::string(name);
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.info = infoOf(st);
      entry.isDirectory = S_ISDIR(st.st_mode);
    } else {
      entry.isDirectory = e->d_type == DT_DIR;
    }
    entries.push_back(std::move(entry));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(pathError("read", path, err));
  return entries;
}

std::string resolveLinks(const std::string& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved.string();
}

Status createPrivateDirectories(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target(path);
  if (std::filesystem::is_directory(target, ec)) return {};
  // Create from the outermost missing folder inwards, each 0700.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = target; !p.empty() && !std::filesystem::exists(p, ec);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: theirs
      return fail(pathError("mkdir", it->string(), errno));
    }
    // The umask may have taken owner bits away; the rule is exactly 0700.
    if (::chmod(it->c_str(), 0700) != 0) return fail(pathError("chmod", it->string(), errno));
  }
  if (!std::filesystem::is_directory(target, ec)) return fail(pathError("mkdir", path, ENOTDIR));
  return {};
}

Status makeFolderPrivate(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(pathError("chmod", path, ENOTDIR));
  if ((st.st_mode & 07777) == 0700) return {};
  if (::chmod(path.c_str(), 0700) != 0) return fail(pathError("chmod", path, errno));
  return {};
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail(pathError("open", path, ec.value()));
  return names;
}

Status writePrivateFileAtomic(const std::string& path, std::string_view data) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (dir / ("kovo-" + target.filename().string() + "-" + randomSuffix() + ".tmp")).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(pathError("open", tmp, errno));
  }
  if (fd < 0) return fail(pathError("open", tmp, EEXIST));
  Status status = writeAll(fd, data, tmp);
  // Owner-only whatever the umask, before the data becomes visible.
  if (status && ::fchmod(fd, 0600) != 0) status = fail(pathError("chmod", tmp, errno));
  if (status && ::fsync(fd) != 0) status = fail(pathError("sync", tmp, errno));
  if (::close(fd) != 0 && status) status = fail(pathError("close", tmp, errno));
  if (status && ::rename(tmp.c_str(), path.c_str()) != 0) status = fail(pathError("rename", path, errno));
  if (!status) {
    ::unlink(tmp.c_str());
    return status;
  }
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<bool> isPrivate(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  return (st.st_mode & 077) == 0;
}

Result<CreateOutcome> createFileExclusive(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return CreateOutcome::kExists;
    return fail(pathError("open", path, errno));
  }
  const Status status = writeAll(fd, data, path);
  ::close(fd);
  if (!status) return fail(status.error());
  return CreateOutcome::kCreated;
}

Status appendFile(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(pathError("open", path, errno));
  const Status status = writeAll(fd, data, path);
  ::close(fd);
  return status;
}

std::string tempDirectory() {
  const std::string dir = getEnv("TMPDIR").value_or("");
  return dir.empty() ? std::string("/tmp") : dir;
}


namespace {
std::string cleanJoined(const std::filesystem::path& joined) {
  std::filesystem::path clean = joined.lexically_normal();
  auto text = clean.native();
  if (clean.has_relative_path() && !text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return {};
  return text;
}
}  // namespace

bool isPathSeparator(char c) { return c == '/'; }

std::size_t drivePrefixLength(std::string_view) { return 0; }

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::filesystem::path joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    const std::filesystem::path p{std::string(part)};
    joined = any ? joined / p : p;
    any = true;
  }
  if (!any) return {};
  return cleanJoined(joined);
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(pathError("remove", path, errno));
  return {};
}

}  // namespace kovo::platform
