#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "fs_fixtures.h"
#include "platform/windows/wide.h"

namespace kovo::testing {

using platform::win::toWide;

AccessDenied::AccessDenied(std::string path) : path_(std::move(path)) {
  const std::wstring p = toWide(path_);
  // No sharing: until it is closed, any other open of the file is refused.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  state_ = h;
  HANDLE other = ::CreateFileW(p.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  active_ = other == INVALID_HANDLE_VALUE;
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
}

AccessDenied::~AccessDenied() {
  if (state_ != nullptr) ::CloseHandle(static_cast<HANDLE>(state_));
}

bool makeJunction(const std::string& link, const std::string& target) {
  wchar_t full[MAX_PATH];
  const DWORD n = ::GetFullPathNameW(toWide(target).c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  if (!::CreateDirectoryW(toWide(link).c_str(), nullptr)) return false;
  HANDLE h = ::CreateFileW(toWide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::RemoveDirectoryW(toWide(link).c_str());
    return false;
  }
  // The mount-point reparse data: tag, length, reserved, then the offsets
  // and lengths of the substitute and print names and the names themselves,
  // each ending in a NUL.
  const std::wstring substitute = L"\\??\\" + std::wstring(full);
  const std::wstring print(full);
  const auto substBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const auto printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  const WORD dataBytes = static_cast<WORD>(8 + substBytes + 2 + printBytes + 2);
  std::vector<unsigned char> buffer(8 + dataBytes, 0);
  auto put16 = [&](std::size_t at, WORD v) { std::memcpy(&buffer[at], &v, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  put16(4, dataBytes);
  put16(8, 0);
  put16(10, substBytes);
  put16(12, static_cast<WORD>(substBytes + 2));
  put16(14, printBytes);
  std::memcpy(&buffer[16], substitute.data(), substBytes);
  std::memcpy(&buffer[16 + substBytes + 2], print.data(), printBytes);
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                    nullptr);
  ::CloseHandle(h);
  if (!ok) ::RemoveDirectoryW(toWide(link).c_str());
  return ok != FALSE;
}

}  // namespace kovo::testing
