#include <gtest/gtest.h>

#include <filesystem>

#include "deploy/workspace.h"
#include "deploy_fixture.h"
#include "platform/fs.h"

namespace kovo::deploy {
namespace {

TEST(DeployOutputTest, CutsAfter8000Bytes) {
  struct Case {
    std::size_t size;
    std::string want;
  };
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {8000, std::string(8000, 'a')},
      {8001, std::string(8000, 'a') + "\n...(truncated)"},
      {100000, std::string(8000, 'a') + "\n...(truncated)"},
  };
  for (const Case& c : cases) EXPECT_EQ(truncateOutput(std::string(c.size, 'a')), c.want) << c.size;
  EXPECT_EQ(std::string_view("\n...(truncated)").size(), 15u);
}

TEST(DeployFileNameTest, LastPartOfTheUrlOrTheFallback) {
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {"https://h/pkgs/setup.msi", "setup.msi"},
      {"https://h/pkgs/Setup%20x64.EXE", "Setup%20x64.EXE"},
      {"https://h/pkgs/tool.zip#frag", "tool.zip#frag"},
      {"https://h/pkgs/", "pkgs"},
      {"https://h/pkgs//\\", "pkgs"},
      {"https://h", "h"},
      {"https://h/a\\b.exe", "b.exe"},
      {"https://h/get?file=setup.msi", "fallback"},
      {"https://h/x.msi?sig=1", "fallback"},
      {"https://h/..", "fallback"},
      {"https://h/.", "fallback"},
      {"///", "fallback"},
      {"", "fallback"},
      // Another drive's current folder, or a stream of a file, on Windows.
      {"https://h/D:evil.exe", "fallback"},
      {"https://h/setup.msi:hidden", "fallback"},
      {std::string("https://h/a\0b.exe", 17), "fallback"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileNameFromUrl(c.url, "fallback"), c.want) << c.url;
}

TEST(DeployReplaceTest, EveryOccurrenceLeftToRight) {
  EXPECT_EQ(replaceAll("{file} {file}{file}", "{file}", "F"), "F FF");
  EXPECT_EQ(replaceAll("{{file}}", "{file}", "{file}"), "{{file}}");
  EXPECT_EQ(replaceAll("none", "{dir}", "D"), "none");
}

class DeployFolderTest : public DeployTest {};

TEST_F(DeployFolderTest, PrivateUniqueAndRemovedWithItsContent) {
  std::string first, second;
  {
    auto a = DeployFolder::create();
    auto b = DeployFolder::create();
    ASSERT_TRUE(a.has_value()) << a.error().message();
    ASSERT_TRUE(b.has_value()) << b.error().message();
    first = a->path();
    second = b->path();
    EXPECT_NE(first, second);
    const std::string name = std::filesystem::path(first).filename().string();
    EXPECT_EQ(platform::joinPath({tempDir(), name}), first);
    EXPECT_TRUE(name.starts_with("kovo-deploy-")) << name;
    EXPECT_EQ(name.size(), std::string_view("kovo-deploy-").size() + 32);
    EXPECT_EQ(platform::isPrivate(first), true);
    ASSERT_TRUE(platform::createPrivateDirectories(platform::joinPath({first, "sub", "deeper"})).has_value());
    ASSERT_TRUE(platform::writePrivateFileAtomic(platform::joinPath({first, "sub", "f.bin"}), "x").has_value());
    EXPECT_EQ(leftovers().size(), 2u);
  }
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(DeployFolderTest, CreationFailureIsTheFolderError) {
  const std::string missing = platform::joinPath({tempDir(), "file-not-folder"});
  ASSERT_TRUE(platform::writePrivateFileAtomic(missing, "x").has_value());
  testing::ScopedEnv tmpdir("TMPDIR", missing);
  testing::ScopedEnv tmp("TMP", missing);
  testing::ScopedEnv temp("TEMP", missing);
  const auto folder = DeployFolder::create();
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().message().find("kovo-deploy-"), std::string::npos) << folder.error().message();
}

}  // namespace
}  // namespace kovo::deploy
