#include "platform/env.h"

#include "platform/windows/wide.h"

namespace kovo::platform {

std::optional<std::string> getEnv(std::string_view name) {
  const std::wstring wname = win::toWide(name);
  std::wstring buf(256, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return win::fromWide(buf);
    }
    buf.resize(n);
  }
}

void setEnv(std::string_view name, std::string_view value) {
  ::SetEnvironmentVariableW(win::toWide(name).c_str(), win::toWide(value).c_str());
}

void unsetEnv(std::string_view name) { ::SetEnvironmentVariableW(win::toWide(name).c_str(), nullptr); }

std::string defaultProgramData() { return "C:\\ProgramData"; }

char pathListSeparator() { return ';'; }

}  // namespace kovo::platform
