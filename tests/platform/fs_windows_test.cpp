// The private rule as the Windows security API reads it back (isPrivate is
// more lenient: it also accepts grants to the owner).
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fake_tools.h"
#include "platform/fs.h"
#include "platform/windows/wide.h"

namespace kovo::platform {
namespace {

using kovo::testing::TempDir;

bool isSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// Whether a file created with a protected list reads back protected. Wine
// built without extended attributes (Debian's) keeps no descriptors: it
// turns the list into a Unix mode and, asked later, derives a list from that
// mode, granting SYSTEM, the owner and, for the mode's other bits, Everyone.
bool descriptorsKept(const std::string& dir) {
  const std::wstring path = win::toWide(joinPath({dir, "probe"}));
  PSECURITY_DESCRIPTOR given = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
                                                              &given, nullptr)) {
    return true;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, given, FALSE};
  ::CloseHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ::LocalFree(given);
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring p = path;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd) == ERROR_SUCCESS) {
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    ::LocalFree(sd);
  }
  ::DeleteFileW(path.c_str());
  return (control & SE_DACL_PROTECTED) != 0;
}

// "" when the list is protected, inherits nothing and grants full control
// to SYSTEM and Administrators only (passed on to children in a folder).
// Where descriptors are not kept, what can be checked is the derived list:
// nobody but SYSTEM and the owner.
std::string privateProblem(const std::string& path, bool folder, bool kept) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wpath = win::toWide(path);
  const DWORD rc = ::GetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                           &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return "cannot read: " + win::errorText(rc);
  std::string problem;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool system = false, admins = false;
  if (!::GetSecurityDescriptorControl(sd, &control, &revision) || (kept && (control & SE_DACL_PROTECTED) == 0)) {
    problem = "not protected";
  } else if (dacl == nullptr) {
    problem = "no list: open to everyone";
  }
  for (DWORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      problem = "unreadable entry";
      break;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      problem = "entry of type " + std::to_string(header->AceType);
      break;
    }
    const BYTE wantFlags = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    if (header->AceFlags != wantFlags) problem = "entry flags " + std::to_string(header->AceFlags);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Mask != FILE_ALL_ACCESS) problem = "rights " + std::to_string(allowed->Mask);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (isSid(sid, WinLocalSystemSid)) {
      system = true;
    } else if (isSid(sid, WinBuiltinAdministratorsSid) || (!kept && owner != nullptr && ::EqualSid(sid, owner))) {
      admins = true;
    } else {
      problem = "a grant to someone else";
    }
  }
  if (problem.empty() && !(system && admins)) problem = "SYSTEM or Administrators missing";
  ::LocalFree(sd);
  return problem;
}

TEST(FsWindowsTest, PrivateMeansSystemAndAdministratorsOnly) {
  TempDir dir;
  const bool kept = descriptorsKept(dir.path());
  if (!kept) std::printf("this system keeps no security descriptors: checking the lists it derives\n");
  const std::string made = joinPath({dir.path(), "made", "inner"});
  ASSERT_TRUE(createPrivateDirectories(made).has_value());
  EXPECT_EQ(privateProblem(made, true, kept), "");
  EXPECT_EQ(privateProblem(joinPath({dir.path(), "made"}), true, kept), "");

  const std::string open = dir.file("open");
  std::filesystem::create_directory(std::filesystem::path(win::toWide(open)));
  EXPECT_NE(privateProblem(open, true, kept), "") << "the test needs an open folder";
  ASSERT_TRUE(makeFolderPrivate(open).has_value());
  EXPECT_EQ(privateProblem(open, true, kept), "");

  // A new file, its rewrite, and a private file over an ordinary one.
  const std::string file = joinPath({made, "config.json"});
  ASSERT_TRUE(writePrivateFileAtomic(file, "one").has_value());
  EXPECT_EQ(privateProblem(file, false, kept), "");
  ASSERT_TRUE(writePrivateFileAtomic(file, "two").has_value());
  EXPECT_EQ(privateProblem(file, false, kept), "");
  const std::string plain = joinPath({open, "plain.json"});
  std::ofstream(std::filesystem::path(win::toWide(plain))) << "plain";
  ASSERT_TRUE(writePrivateFileAtomic(plain, "private now").has_value());
  EXPECT_EQ(privateProblem(plain, false, kept), "");
  EXPECT_EQ(readFile(plain).value(), "private now");
}

}  // namespace
}  // namespace kovo::platform
