#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_tools.h"
#include "platform/env.h"

namespace kovo::platform {
namespace {

using kovo::testing::TempDir;

bool isWindows() { return pathListSeparator() == ';'; }

TEST(FsTest, ReadErrorsNameThePath) {
  TempDir dir;
  const auto r = readFile(dir.file("missing.json"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("open " + dir.file("missing.json") + ": "))
      << r.error().message();
}

TEST(FsTest, PrivateFoldersAndAtomicReplacement) {
  TempDir dir;
  const std::string nested = joinPath({dir.path(), "a", "b"});
  ASSERT_TRUE(createPrivateDirectories(nested).has_value());
  EXPECT_TRUE(isPrivate(nested).value());
  EXPECT_TRUE(isPrivate(joinPath({dir.path(), "a"})).value());
  ASSERT_TRUE(createPrivateDirectories(nested).has_value());  // existing is fine

  const std::string file = joinPath({nested, "state.json"});
  ASSERT_TRUE(writePrivateFileAtomic(file, "first").has_value());
  ASSERT_TRUE(writePrivateFileAtomic(file, std::string("second\0bytes", 12)).has_value());
  EXPECT_EQ(readFile(file).value(), std::string("second\0bytes", 12));
  EXPECT_TRUE(isPrivate(file).value());
  std::vector<std::string> left;  // no temporary file stays behind
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(nested))) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"state.json"});
}

// What exists already with wider access: a folder made private on request,
// a file replaced by a private one.
TEST(FsTest, OpenFoldersAndFilesBecomePrivate) {
  TempDir dir;
  const std::string folder = dir.file("open");
  std::filesystem::create_directory(std::filesystem::path(folder));
  const std::string file = joinPath({folder, "state.json"});
  std::ofstream(std::filesystem::path(file)) << "old";
  ASSERT_FALSE(isPrivate(folder).value()) << "the test needs an open folder";
  ASSERT_FALSE(isPrivate(file).value());

  ASSERT_TRUE(createPrivateDirectories(folder).has_value());
  EXPECT_FALSE(isPrivate(folder).value()) << "createPrivateDirectories leaves existing folders alone";
  ASSERT_TRUE(makeFolderPrivate(folder).has_value());
  EXPECT_TRUE(isPrivate(folder).value());
  ASSERT_TRUE(makeFolderPrivate(folder).has_value());  // again: nothing to do
  EXPECT_TRUE(isPrivate(folder).value());

  ASSERT_TRUE(writePrivateFileAtomic(file, "new").has_value());
  EXPECT_TRUE(isPrivate(file).value());
  EXPECT_EQ(readFile(file).value(), "new");
  auto names = listFolder(folder).value();
  EXPECT_EQ(names, std::vector<std::string>{"state.json"});

  EXPECT_FALSE(makeFolderPrivate(file).has_value());
  EXPECT_FALSE(makeFolderPrivate(dir.file("missing")).has_value());
  EXPECT_FALSE(listFolder(dir.file("missing")).has_value());
}

TEST(FsTest, AnOrdinaryFileIsNotPrivate) {
  TempDir dir;
  std::ofstream(std::filesystem::path(dir.file("plain.txt"))) << "shared";
  EXPECT_FALSE(isPrivate(dir.file("plain.txt")).value());
  EXPECT_FALSE(isPrivate(dir.file("missing.txt")).has_value());
}

TEST(FsTest, AtomicWriteFailsCleanlyWhenTheFolderIsMissing) {
  TempDir dir;
  const auto s = writePrivateFileAtomic(joinPath({dir.path(), "none", "x.json"}), "data");
  EXPECT_FALSE(s.has_value());
  EXPECT_TRUE(dir.entries().empty());
}

TEST(FsTest, ExclusiveCreateAndAppend) {
  TempDir dir;
  const std::string f = dir.file("x.txt");
  EXPECT_EQ(createFileExclusive(f, "one").value(), CreateOutcome::kCreated);
  EXPECT_EQ(createFileExclusive(f, "two").value(), CreateOutcome::kExists);
  EXPECT_EQ(readFile(f).value(), "one");
  ASSERT_TRUE(appendFile(f, "+more").has_value());
  EXPECT_EQ(readFile(f).value(), "one+more");
  ASSERT_TRUE(removeFile(f).has_value());
  ASSERT_TRUE(removeFile(f).has_value());  // already gone
  EXPECT_TRUE(dir.entries().empty());
}

TEST(FsTest, JoinPathCleans) {
  if (isWindows()) {
    EXPECT_EQ(joinPath({"C:\\ProgramData", "Kovolan", "rmm-agent"}), "C:\\ProgramData\\Kovolan\\rmm-agent");
    EXPECT_EQ(joinPath({"C:\\Data\\", "", "x\\..\\y"}), "C:\\Data\\y");
    EXPECT_EQ(joinPath({"C:/a/b/", "c"}), "C:\\a\\b\\c");
  } else {
    EXPECT_EQ(joinPath({"/var/lib", "Kovolan", "rmm-agent"}), "/var/lib/Kovolan/rmm-agent");
    EXPECT_EQ(joinPath({"/srv//data/", "", "x/../y/"}), "/srv/data/y");
    EXPECT_EQ(joinPath({"/", "etc"}), "/etc");
    EXPECT_EQ(joinPath({"/"}), "/");
  }
  EXPECT_EQ(joinPath({"", ""}), "");
}

}  // namespace
}  // namespace kovo::platform
