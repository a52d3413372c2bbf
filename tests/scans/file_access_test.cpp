// fs_list and fs_read answers on temporary folders, and the listing's
// order and cuts.
#include "scans/file_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "fs_fixtures.h"
#include "fake_tools.h"
#include "platform/fs.h"

namespace kovo::scans {
namespace {

namespace fs = std::filesystem;
using kovo::testing::TempDir;
using nlohmann::json;

void writeBytes(const std::string& path, std::size_t size, char fill = 'a') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

class FileAccessTest : public ::testing::Test {
 protected:
  commands::Outcome run(commands::Outcome (*handler)(const commands::CommandContext&),
                        const json& payload) {
    return runRaw(handler, payload.dump());
  }
  commands::Outcome runRaw(commands::Outcome (*handler)(const commands::CommandContext&),
                           std::string payload) {
    command_ = portal::Command{3, "fs", std::move(payload), ""};
    return handler(commands::CommandContext{config_, command_});
  }
  TempDir dir_;
  portal::Config config_;
  portal::Command command_;
};

TEST_F(FileAccessTest, ListFoldersFirstThenNamesByteForByte) {
  fs::create_directory(dir_.file("beta"));
  fs::create_directory(dir_.file("Alpha"));
  // Distinct names on a case-blind file system too.
  writeBytes(dir_.file("c.txt"), 3);
  writeBytes(dir_.file("B.txt"), 0);
  writeBytes(dir_.file("a.txt"), 12);
  const auto out = run(doFsList, {{"path", dir_.path()}});
  ASSERT_FALSE(out.error) << out.error->message();
  const json doc = json::parse(out.output);
  EXPECT_EQ(doc["path"], dir_.path());
  EXPECT_EQ(doc["total"], 5);
  EXPECT_EQ(doc["truncated"], false);
  std::vector<std::string> names;
  for (const auto& e : doc["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "B.txt", "a.txt", "c.txt"}));
  EXPECT_EQ(doc["entries"][0]["dir"], true);
  EXPECT_EQ(doc["entries"][3]["dir"], false);
  EXPECT_EQ(doc["entries"][3]["size"], 12);
  const std::string modified = doc["entries"][3]["modified"];
  EXPECT_EQ(modified.size(), 20u) << modified;
  EXPECT_TRUE(modified.ends_with("Z"));
  // Keys in their order.
  EXPECT_TRUE(out.output.starts_with(R"({"path":)"));
  EXPECT_NE(out.output.find(R"({"name":"a.txt","dir":false,"size":12,"modified":")"),
            std::string::npos);
}

TEST_F(FileAccessTest, ListCutsAt500EntriesOrTheSizeEstimate) {
  for (int i = 0; i < 600; ++i) writeBytes(dir_.file("f" + std::to_string(1000 + i)), 0);
  const json many = json::parse(run(doFsList, {{"path", dir_.path()}}).output);
  EXPECT_EQ(many["entries"].size(), 500u);
  EXPECT_EQ(many["total"], 600);
  EXPECT_EQ(many["truncated"], true);

  TempDir longNames;
  // Each entry costs 200 + 20 + 56 = 276: 173 fit below 48000, the 174th
  // would reach 48024.
  for (int i = 0; i < 200; ++i)
    writeBytes(longNames.file(std::to_string(100 + i) + std::string(197, 'n')), 0);
  const json cut = json::parse(run(doFsList, {{"path", longNames.path()}}).output);
  EXPECT_EQ(cut["entries"].size(), 173u);
  EXPECT_EQ(cut["total"], 200);
  EXPECT_EQ(cut["truncated"], true);
}

TEST_F(FileAccessTest, ListAnEmptyFolderAndFailures) {
  EXPECT_EQ(
      run(doFsList, {{"path", dir_.path()}}).output,
      R"({"path":)" + json(dir_.path()).dump() + R"(,"entries":null,"total":0,"truncated":false})");

  const auto missing = run(doFsList, {{"path", dir_.file("gone")}});
  EXPECT_EQ(missing.exitCode, 1);
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->message().find(dir_.file("gone")), std::string::npos);

  writeBytes(dir_.file("plain"), 1);
  EXPECT_EQ(run(doFsList, {{"path", dir_.file("plain")}}).exitCode, 1);
}

// A folder whose names can be read but whose entries cannot be looked at:
// every name is still listed, with what could not be read left empty.
TEST_F(FileAccessTest, ListAFolderWithUnreadableEntries) {
  fs::create_directory(dir_.file("shut"));
  fs::create_directory(dir_.file("shut/inner"));
  writeBytes(dir_.file("shut/data"), 7);
  json doc;
  {
    kovo::testing::AccessDenied denied(dir_.file("shut"));
    if (!denied.active()) GTEST_SKIP() << "a folder cannot be shut to its owner here";
    const auto out = run(doFsList, {{"path", dir_.file("shut")}});
    ASSERT_FALSE(out.error) << out.error->message();
    doc = json::parse(out.output);
  }
  EXPECT_EQ(doc["total"], 2);
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][0]["name"], "inner");
  EXPECT_EQ(doc["entries"][0]["dir"], true);  // from the folder's own listing
  EXPECT_EQ(doc["entries"][1]["name"], "data");
  EXPECT_EQ(doc["entries"][1]["size"], 0);
  EXPECT_EQ(doc["entries"][1]["modified"], "");
}

TEST_F(FileAccessTest, ListWithoutAPathListsTheSystemDrive) {
  const auto out = runRaw(doFsList, "not json");
#ifdef _WIN32
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(json::parse(out.output)["path"], "C:\\");
#else
  // There is no C:\ here: the listing fails on that folder.
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.error->message().find("C:\\"), std::string::npos) << out.error->message();
#endif
}

TEST_F(FileAccessTest, ReadReturnsTheFirst40960Bytes) {
  const struct {
    std::size_t size;
    std::size_t sent;
    bool truncated;
  } cases[] = {{0, 0, false}, {40960, 40960, false}, {40961, 40960, true}, {100000, 40960, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir_.file("f" + std::to_string(c.size));
    writeBytes(path, c.size, 'q');
    const auto out = run(doFsRead, {{"path", path}});
    ASSERT_FALSE(out.error) << out.error->message();
    const json doc = json::parse(out.output);
    EXPECT_EQ(doc["name"], "f" + std::to_string(c.size));
    EXPECT_EQ(doc["size"], c.sent);
    EXPECT_EQ(doc["truncated"], c.truncated);
    EXPECT_EQ(base64::decode(doc["b64"].get<std::string>()).value(), std::string(c.sent, 'q'));
  }
  EXPECT_TRUE(run(doFsRead, {{"path", dir_.file("f0")}}).output ==
              R"({"name":"f0","size":0,"truncated":false,"b64":""})");
}

TEST_F(FileAccessTest, ReadFailures) {
  const auto none = runRaw(doFsRead, "{");
  EXPECT_EQ(none.exitCode, 1);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message(), "path required");

  const auto missing = run(doFsRead, {{"path", dir_.file("gone")}});
  EXPECT_EQ(missing.exitCode, 1);
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(missing.error->message().starts_with("open " + dir_.file("gone") + ": "))
      << missing.error->message();
#ifndef _WIN32
  // Opens, then every read fails: an error, not an empty file.
  const auto unreadable = run(doFsRead, {{"path", "/proc/self/mem"}});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_EQ(unreadable.output, "");
  ASSERT_TRUE(unreadable.error);
  EXPECT_TRUE(unreadable.error->message().starts_with("read /proc/self/mem: "))
      << unreadable.error->message();
#endif
}

TEST(PathElementTest, LastElement) {
  EXPECT_EQ(lastPathElement("/var/log/syslog"), "syslog");
  EXPECT_EQ(lastPathElement("/var/log/"), "log");
  EXPECT_EQ(lastPathElement("name"), "name");
  EXPECT_EQ(lastPathElement(""), ".");
  EXPECT_EQ(lastPathElement("/"), "/");
#ifdef _WIN32
  EXPECT_EQ(lastPathElement("C:\\Users\\me\\notes.txt"), "notes.txt");
  EXPECT_EQ(lastPathElement("C:/Users/me/"), "me");
  EXPECT_EQ(lastPathElement("C:notes.txt"), "notes.txt");
#else
  EXPECT_EQ(lastPathElement("C:\\Users\\me\\notes.txt"), "C:\\Users\\me\\notes.txt");
#endif
}

TEST(PayloadPathTest, OnlyATextPath) {
  EXPECT_EQ(payloadPath(R"({"path":"/tmp/x"})"), "/tmp/x");
  for (const char* bad : {"", "null", "[]", R"({"path":3})", R"({"file":"/x"})", "{"})
    EXPECT_EQ(payloadPath(bad), "") << bad;
}

}  // namespace
}  // namespace kovo::scans
