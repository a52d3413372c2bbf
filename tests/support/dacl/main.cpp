// kovo_dacl: what the Windows security API reads back for files and
// folders, for the native integration tests that run the Windows agent
// under wine.
//
//   wine kovo_dacl.exe Z:\path\config.json Z:\path
//       one SDDL line per path, owner and access list: "O:SYD:PAI(A;;FA;;;SY)..."
//   wine kovo_dacl.exe --keeps-descriptors Z:\folder
//       "yes" when a file created there with a protected list reads back
//       protected, else "no" (wine built without extended attributes keeps
//       none and derives a list from the Unix mode)
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <cstdio>
#include <string>

namespace {

std::wstring widen(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The owner and access list as SDDL, or "" with the reason on stderr.
std::string readBack(std::wstring path, const char* shown) {
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, kWhat, nullptr, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "kovo_dacl: %s: error %lu\n", shown, rc);
    return "";
  }
  wchar_t* text = nullptr;
  std::string sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, kWhat, &text, nullptr)) {
    sddl = narrow(text);
    LocalFree(text);
  } else {
    std::fprintf(stderr, "kovo_dacl: %s: cannot write SDDL (%lu)\n", shown, GetLastError());
  }
  LocalFree(sd);
  return sddl;
}

int probe(const char* folder) {
  const std::wstring path = widen(folder) + L"\\kovo-dacl-probe";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return 1;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "kovo_dacl: cannot create the probe (%lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(h);
  const std::string sddl = readBack(path, "the probe");
  DeleteFileW(path.c_str());
  if (sddl.empty()) return 1;
  const auto dacl = sddl.find("D:");
  std::printf("%s\n", dacl != std::string::npos && sddl.compare(dacl, 3, "D:P") == 0 ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) == "--keeps-descriptors" && argc != 3)) {
    std::fprintf(stderr, "usage: kovo_dacl path... | kovo_dacl --keeps-descriptors folder\n");
    return 2;
  }
  if (std::string(argv[1]) == "--keeps-descriptors") return probe(argv[2]);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string sddl = readBack(widen(argv[i]), argv[i]);
    if (sddl.empty()) status = 1;
    std::printf("%s\n", sddl.c_str());
  }
  return status;
}
