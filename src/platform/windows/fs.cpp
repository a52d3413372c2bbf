#include "platform/fs.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

using win::Handle;
using win::toWide;

// Full control for SYSTEM and Administrators, nothing inherited from above.
constexpr wchar_t kPrivateFolderSddl[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr wchar_t kPrivateFileSddl[] = L"D:PAI(A;;FA;;;SY)(A;;FA;;;BA)";

Error pathError(std::string_view op, const std::string& path, DWORD code) {
  return Error(std::string(op) + " " + path + ": " + win::errorText(code));
}

struct SecurityDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD error = ERROR_SUCCESS;
  explicit SecurityDescriptor(const wchar_t* sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
      error = ::GetLastError();
      sd = nullptr;
    }
  }
  ~SecurityDescriptor() {
    if (sd != nullptr) ::LocalFree(sd);
  }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
};

Status writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 24));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) {
      return fail(pathError("write", path, ::GetLastError()));
    }
    data.remove_prefix(n);
  }
  return {};
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1'000'000'000'000ULL);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  Handle h(::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(pathError("open", path, ::GetLastError()));
  std::string data;
  char buf[65536];
  DWORD n = 0;
  while (true) {
    if (!::ReadFile(h.h, buf, sizeof buf, &n, nullptr)) {
      return fail(pathError("read", path, ::GetLastError()));
    }
    if (n == 0) return data;
    data.append(buf, n);
  }
}

Status streamFile(const std::string& path, std::size_t bufferBytes,
                  const std::function<void(std::string_view)>& sink) {
  Handle h(::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return fail(pathError("open", path, ::GetLastError()));
  // Pipes and devices by name could block; only files on a disk are read.
  if (::GetFileType(h.h) != FILE_TYPE_DISK) return fail(pathError("open", path, ERROR_INVALID_FUNCTION));
  // A small file needs no large buffer (a scan reads thousands of them).
  LARGE_INTEGER length{};
  const std::size_t fileBytes = ::GetFileSizeEx(h.h, &length) ? static_cast<std::size_t>(length.QuadPart) : bufferBytes;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(
      {std::max<std::size_t>(bufferBytes, 1), std::max<std::size_t>(fileBytes + 1, 4096), std::size_t{1} << 30}));
  std::unique_ptr<char[]> buf(new char[size]);
  DWORD n = 0;
  while (true) {
    if (!::ReadFile(h.h, buf.get(), size, &n, nullptr)) return fail(pathError("read", path, ::GetLastError()));
    if (n == 0) return {};
    sink(std::string_view(buf.get(), n));
  }
}

bool isLinkOrJunction(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<std::string> readFileTail(const std::string& path, std::size_t maxBytes) {
  Handle h(::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(pathError("open", path, ::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.h, &size)) return fail(pathError("stat", path, ::GetLastError()));
  const auto total = static_cast<std::uint64_t>(size.QuadPart);
  const auto want = static_cast<DWORD>(std::min<std::uint64_t>(total, maxBytes));
  OVERLAPPED at{};
  const std::uint64_t offset = total - want;
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  std::string data(want, '\0');
  DWORD n = 0;
  if (want > 0 && !::ReadFile(h.h, data.data(), want, &n, &at)) {
    return fail(pathError("read", path, ::GetLastError()));
  }
  data.resize(n);
  return data;
}

Result<std::string> readFileHead(const std::string& path, std::size_t maxBytes) {
  Handle h(::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(pathError("open", path, ::GetLastError()));
  std::string data;
  std::size_t have = 0;
  while (have < maxBytes) {
    data.resize(std::min(maxBytes, have + (std::size_t{1} << 20)));
    DWORD n = 0;
    if (!::ReadFile(h.h, data.data() + have, static_cast<DWORD>(data.size() - have), &n, nullptr)) {
      return fail(pathError("read", path, ::GetLastError()));
    }
    if (n == 0) break;
    have += n;
  }
  data.resize(have);
  return data;
}

namespace {

std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft) {
  // 100-nanosecond ticks since 1601-01-01.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  const auto since = static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kUnixEpoch);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since * 100)));
}

PathInfo infoOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
  PathInfo info;
  info.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = info.isDirectory ? 0 : (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  info.modified = fromFileTime(written);
  return info;
}

}  // namespace

Result<PathInfo> pathInfo(const std::string& path) {
  // Opening the path follows links; a folder needs backup semantics to open.
  Handle h(::CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return fail(pathError("stat", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h.h, &fi)) return fail(pathError("stat", path, ::GetLastError()));
  return infoOf(fi.dwFileAttributes, fi.nFileSizeHigh, fi.nFileSizeLow, fi.ftLastWriteTime);
}

Result<std::vector<FolderEntry>> listFolderEntries(const std::string& path) {
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW(toWide(joinPath({path, "*"})).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return fail(pathError("open", path, ::GetLastError()));
  std::vector<FolderEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = win::fromWide(name);
    // A junction or folder link is a reparse point, not a folder to descend.
    entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entry.info = infoOf(found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime);
    entry.info->isDirectory = entry.isDirectory;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find, &found));
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return fail(pathError("read", path, err));
  return entries;
}

std::string resolveLinks(const std::string& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(std::filesystem::path(toWide(path)), ec);
  return ec ? path : win::fromWide(resolved.wstring());
}

Status createPrivateDirectories(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target(toWide(path));
  if (std::filesystem::is_directory(target, ec)) return {};
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = target; !p.empty() && !std::filesystem::exists(p, ec);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Without the descriptor a folder would get the inherited, open list:
  // better no folder at all.
  SecurityDescriptor sd(kPrivateFolderSddl);
  if (sd.sd == nullptr) return fail(pathError("mkdir", path, sd.error));
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd.sd, FALSE};
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->c_str(), &sa) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(pathError("mkdir", win::fromWide(it->wstring()), ::GetLastError()));
    }
  }
  if (!std::filesystem::is_directory(target, ec)) return fail(pathError("mkdir", path, ERROR_DIRECTORY));
  return {};
}

Status makeFolderPrivate(const std::string& path) {
  const std::wstring wpath = toWide(path);
  const DWORD attributes = ::GetFileAttributesW(wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(pathError("stat", path, ::GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(pathError("chmod", path, ERROR_DIRECTORY));
  SecurityDescriptor sd(kPrivateFolderSddl);
  if (sd.sd == nullptr) return fail(pathError("chmod", path, sd.error));
  // The descriptor is protected, so nothing inherited from above stays. The
  // low-level call leaves the folder's contents alone: the agent's files
  // there carry protected lists of their own.
  if (!::SetFileSecurityW(wpath.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd.sd)) {
    return fail(pathError("chmod", path, ::GetLastError()));
  }
  return {};
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = ::FindFirstFileW(toWide(joinPath({path, "*"})).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return fail(pathError("open", path, ::GetLastError()));
  std::vector<std::string> names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(win::fromWide(name));
  } while (::FindNextFileW(find, &entry));
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return fail(pathError("read", path, err));
  return names;
}

Status writePrivateFileAtomic(const std::string& path, std::string_view data) {
  const std::filesystem::path target(toWide(path));
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : L".";
  SecurityDescriptor sd(kPrivateFileSddl);
  if (sd.sd == nullptr) return fail(pathError("open", path, sd.error));
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd.sd, FALSE};
  std::wstring tmp;
  Handle h;
  for (int attempt = 0; attempt < 100 && !h; ++attempt) {
    tmp = (dir / toWide("kovo-" + win::fromWide(target.filename().wstring()) + "-" + randomSuffix() +
                        ".tmp"))
              .wstring();
    h.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.h == INVALID_HANDLE_VALUE) h.h = nullptr;
    if (!h && ::GetLastError() != ERROR_FILE_EXISTS) {
      return fail(pathError("open", win::fromWide(tmp), ::GetLastError()));
    }
  }
  if (!h) return fail(pathError("open", win::fromWide(tmp), ERROR_FILE_EXISTS));
  Status status = writeAll(h.h, data, win::fromWide(tmp));
  if (status && !::FlushFileBuffers(h.h)) status = fail(pathError("sync", win::fromWide(tmp), ::GetLastError()));
  h.reset();
  if (status && !::MoveFileExW(tmp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = fail(pathError("rename", path, ::GetLastError()));
  }
  if (!status) ::DeleteFileW(tmp.c_str());
  return status;
}

Result<bool> isPrivate(const std::string& path) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wpath = toWide(path);
  const DWORD rc = ::GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return fail(pathError("stat", path, rc));
  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system, adminsSize = sizeof admins;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
  ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize);
  // No DACL at all means everyone has full access. Otherwise every grant
  // must go to SYSTEM, Administrators or the object's owner (the creating
  // administrator, as wine reports it); denials only narrow access.
  bool ok = dacl != nullptr;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      ok = false;
      break;
    }
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    ok = ::EqualSid(sid, system) || ::EqualSid(sid, admins) || (owner != nullptr && ::EqualSid(sid, owner));
  }
  ::LocalFree(sd);
  return ok;
}

Result<CreateOutcome> createFileExclusive(const std::string& path, std::string_view data) {
  Handle h(::CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return CreateOutcome::kExists;
    return fail(pathError("open", path, err));
  }
  const Status status = writeAll(h.h, data, path);
  if (!status) return fail(status.error());
  return CreateOutcome::kCreated;
}

Status appendFile(const std::string& path, std::string_view data) {
  Handle h(::CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(pathError("open", path, ::GetLastError()));
  return writeAll(h.h, data, path);
}

std::string tempDirectory() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return win::fromWide(dir);
}


namespace {
std::string cleanJoined(const std::filesystem::path& joined) {
  std::filesystem::path clean = joined.lexically_normal();
  auto text = clean.native();
  if (clean.has_relative_path() && !text.empty() && text.back() == L'\\') text.pop_back();
  if (text.empty()) return {};
  return win::fromWide(text);
}
}  // namespace

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t drivePrefixLength(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::filesystem::path joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    const std::filesystem::path p{toWide(part)};
    joined = any ? joined / p : p;
    any = true;
  }
  if (!any) return {};
  return cleanJoined(joined);
}

Status removeFile(const std::string& path) {
  if (!::DeleteFileW(toWide(path).c_str())) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return fail(pathError("remove", path, err));
  }
  return {};
}

}  // namespace kovo::platform
