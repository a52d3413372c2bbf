// File integrity scans on temporary folder trees: name filters and their
// case rules, walk order, the file limit and the size cap, files that
// cannot be read, links, and the payload's watches.
#include "scans/fim_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json_writer.h"
#include "base/text.h"
#include "fs_fixtures.h"
#include "fake_tools.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "scans/tree_walk.h"

namespace kovo::scans {
namespace {

namespace fs = std::filesystem;
using kovo::testing::TempDir;
using Names = std::vector<std::string>;

void writeFile(const std::string& path, std::string_view content) {
  fs::create_directories(fsPath(path).parent_path());
  std::ofstream out(fsPath(path), std::ios::binary);
  out << content;
}

// root joined with a relative path written with "/", in the platform's form.
std::string join(const std::string& root, std::string_view rel) {
  std::string out = root;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    out = platform::joinPath({out, rel.substr(0, slash)});
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return out;
}

Names entryPaths(const FimReport& report) {
  Names out;
  for (const auto& e : report.entries) out.push_back(e.path);
  return out;
}

TEST(ShellPatternTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"*.dll", "good.dll", true},
      {"*.dll", "good.DLL", false},
      {"*.DLL", "good.dll", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "a", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},  // ? is one character, not one byte
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[xyz]", "y", true},
      {"*a*b*c", "zzazzbzzc", true},
      {"*a*b*c", "zzazzczzb", false},
      {"hosts", "hosts", true},
      {"hosts", "hosts.bak", false},
      {"*.log", "x.log.1", false},
      {"[!a]", "!", true},  // only ^ negates
      // Invalid patterns match nothing, not even the names they spell.
      {"[", "[", false},
      {"[a", "a", false},
      {"[]", "]", false},
      {"[]a]", "a", false},
      {"[-a]", "-", false},
      {"[a-]", "a", false},
      {"[z-a]", "m", false},
      {"*[", "x[", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(shellPatternMatch(c.pattern, c.name), c.want);
  }
  // Backtracking stays linear enough for a hostile pattern.
  EXPECT_FALSE(shellPatternMatch(std::string(40, '*') + "b", std::string(4000, 'a')));
}

TEST(FimIncludedTest, PatternsAndCaseRules) {
  struct Case {
    const char* name;
    Names includes, excludes;
    bool want;
  };
  const Case cases[] = {
      {"good.dll", {"*.dll"}, {"bad.dll"}, true},
      {"bad.dll", {"*.dll"}, {"bad.dll"}, false},
      {"bad.dll", {"*.dll"}, {"BAD.DLL"}, false},  // equal without regard to case
      {"good.dll", {"*.DLL"}, {}, false},          // patterns are case-sensitive
      {"good.dll", {"GOOD.DLL"}, {}, true},        // equal without regard to case
      {"readme.txt", {}, {}, true},
      {"readme.txt", {}, {"*.txt"}, false},
      {"SAM", {"SAM", "SECURITY", "SOFTWARE", "SYSTEM"}, {}, true},
      {"SAM.LOG1", {"SAM", "SECURITY", "SOFTWARE", "SYSTEM"}, {}, false},
      {"x", {"["}, {}, false},  // an invalid include accepts nothing
      {"[", {}, {"["}, false},  // ...but equals the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fimIncluded(c.name, c.includes, c.excludes), c.want);
  }
}

TEST(FimPayloadTest, DefaultsUnlessTheAnswerNamesWatches) {
  const auto defaults = defaultFimWatches();
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(toJson(defaults),
            R"([{"path":"C:\\Windows\\System32\\drivers\\etc","recursive":false,"max_files":50},)"
            R"({"path":"C:\\Windows\\System32\\config","recursive":false,"max_files":30,)"
            R"("includes":["SAM","SECURITY","SOFTWARE","SYSTEM"]}])");
  for (const char* payload :
       {"", "  \n\t", "{}", "not json", "{\"watches\":[]}", "{\"watches\":null}", "{\"x\":1}",
        "null", "[1]", "{\"watches\":5}", "{\"watches\":[{\"path\":7}]}",
        "{\"watches\":[{\"path\":\"/a\",\"max_files\":1.5}]}",
        "{\"watches\":[{\"path\":\"/a\",\"includes\":\"*\"}]}"}) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(fimWatches(payload), defaults);
  }
  const auto watches = fimWatches(
      R"({"watches":[{"path":"/srv","recursive":true,"max_files":5000,"includes":["*.conf"],"excludes":["x"]},)"
      R"({"path":"/etc"}],"extra":true})");
  ASSERT_EQ(watches.size(), 2u);
  EXPECT_EQ(watches[0], (FimWatch{"/srv", true, 5000, {"*.conf"}, {"x"}}));
  EXPECT_EQ(watches[1], (FimWatch{"/etc", false, 0, {}, {}}));
}

TEST(HashFileTest, KnownDigestsAndEveryBufferSize) {
  TempDir dir;
  writeFile(dir.file("empty"), "");
  writeFile(dir.file("abc"), "abc");
  EXPECT_EQ(hashFile(dir.file("empty")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hashFile(dir.file("abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  std::string big;
  for (int i = 0; i < 300'000; ++i) big.push_back(static_cast<char>(i * 7 + i / 256));
  writeFile(dir.file("big"), big);
  const std::string want = toHex(platform::crypto::sha256(big));
  for (std::size_t buffer : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, kHashBufferBytes,
                             std::size_t{1} << 20}) {
    SCOPED_TRACE(buffer);
    EXPECT_EQ(hashFile(dir.file("big"), buffer).value(), want);
  }

  const auto missing = hashFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("open " + dir.file("missing") + ": "))
      << missing.error().message();
  EXPECT_FALSE(hashFile(dir.path()));  // a folder is not a file
}

TEST(ScanFimTest, ByteWiseDepthFirstOrderAndRecursion) {
  TempDir dir;
  // Upper case sorts first; no two names differ in case alone (Windows
  // would take them for one file).
  for (const char* rel : {"c.txt", "B.txt", "_u", "a/z", "a/b/c", "a/b/a", "ab", "a.d/x"}) {
    writeFile(join(dir.path(), rel), rel);
  }
  fs::create_directories(fsPath(dir.file("empty")));
  const std::string root = dir.path();
  const auto all = scanFim(root, true, 0, {}, {});
  // "a" sorts before "a.d", so all of a/ comes first.
  EXPECT_EQ(entryPaths(all),
            (Names{join(root, "B.txt"), join(root, "_u"), join(root, "a/b/a"), join(root, "a/b/c"),
                   join(root, "a/z"), join(root, "a.d/x"), join(root, "ab"), join(root, "c.txt")}));
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(all.entries[0].sha256, toHex(platform::crypto::sha256("B.txt")));
  EXPECT_EQ(all.entries[0].size, 5);
  EXPECT_EQ(all.entries[0].modified.size(), 20u)
      << all.entries[0].modified;  // 2026-12-16T12:00:00Z

  const auto top = scanFim(root, false, 0, {}, {});
  EXPECT_EQ(entryPaths(top),
            (Names{join(root, "B.txt"), join(root, "_u"), join(root, "ab"), join(root, "c.txt")}));

  // The filters see the last element only; a folder's name is never filtered.
  const auto filtered = scanFim(root, true, 0, {"?"}, {"c"});
  EXPECT_EQ(entryPaths(filtered),
            (Names{join(root, "a/b/a"), join(root, "a/z"), join(root, "a.d/x")}));
}

TEST(ScanFimTest, LimitsAndTruncation) {
  TempDir dir;
  for (int i = 0; i < 51; ++i) writeFile(dir.file("f" + std::to_string(1000 + i)), "x");
  struct Case {
    std::int64_t maxFiles;
    std::size_t listed;
    bool truncated;
  };
  const Case cases[] = {
      {50, 50, true}, {51, 51, true},  {52, 51, false},   {1, 1, true},
      {0, 51, false}, {-3, 51, false}, {5000, 51, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxFiles);
    const auto report = scanFim(dir.path(), false, c.maxFiles, {}, {});
    EXPECT_EQ(report.entries.size(), c.listed);
    EXPECT_EQ(report.truncated, c.truncated);
    EXPECT_EQ(report.watch.max_files, c.maxFiles);  // as received
  }
  // Exactly 50 files under a limit of 50: all listed, and truncated.
  TempDir fifty;
  for (int i = 0; i < 50; ++i) writeFile(fifty.file("f" + std::to_string(i)), "x");
  const auto exact = scanFim(fifty.path(), false, 50, {}, {});
  EXPECT_EQ(exact.entries.size(), 50u);
  EXPECT_TRUE(exact.truncated);
}

TEST(ScanFimTest, DefaultAndHighestLimits) {
  TempDir dir;
  for (int i = 0; i < 2001; ++i) writeFile(dir.file("f" + std::to_string(10000 + i)), "");
  const auto byDefault = scanFim(dir.path(), false, 0, {}, {});
  EXPECT_EQ(byDefault.entries.size(), 500u);
  EXPECT_TRUE(byDefault.truncated);
  const auto highest = scanFim(dir.path(), false, 5000, {}, {});
  EXPECT_EQ(highest.entries.size(), 2000u);
  EXPECT_TRUE(highest.truncated);
  EXPECT_TRUE(toJson(highest.watch).find("\"max_files\":5000") != std::string::npos);
  EXPECT_EQ(toJson(byDefault.watch).find("max_files"), std::string::npos);
}

TEST(ScanFimTest, FilesAboveFiftyMebibytesArePassedOver) {
  TempDir dir;
  // Sparse files: the cap is checked without writing 50 MiB.
  const std::pair<const char*, std::uintmax_t> files[] = {
      {"at-cap", kFimMaxFileBytes}, {"over-cap", kFimMaxFileBytes + 1}, {"sixty", 60u << 20}};
  for (const auto& [name, size] : files) {
    writeFile(dir.file(name), "");
    fs::resize_file(fsPath(dir.file(name)), size);
  }
  const auto report = scanFim(dir.path(), false, 0, {}, {});
  ASSERT_EQ(entryPaths(report), (Names{dir.file("at-cap")}));
  EXPECT_EQ(report.entries[0].size, kFimMaxFileBytes);
  EXPECT_EQ(report.entries[0].sha256, toHex(platform::crypto::sha256(std::string(
                                          static_cast<std::size_t>(kFimMaxFileBytes), '\0'))));
}

TEST(ScanFimTest, MissingRootsFilesAsRootsAndUnreadableEntries) {
  TempDir dir;
  writeFile(dir.file("plain"), "p");
  EXPECT_TRUE(scanFim(dir.file("missing"), true, 0, {}, {}).entries.empty());
  EXPECT_TRUE(scanFim(dir.file("plain"), true, 0, {}, {}).entries.empty());
  EXPECT_TRUE(scanFim("C:\\Windows\\System32\\config-nowhere", false, 0, {}, {}).entries.empty());
  const std::string nullEntries = toJson(scanFim(dir.file("missing"), true, 0, {}, {}));
  EXPECT_NE(nullEntries.find("\"entries\":null"), std::string::npos) << nullEntries;
  EXPECT_EQ(nullEntries.find("truncated"), std::string::npos);

  // A link to nothing (a file that vanished) and a link to a folder are passed over.
  std::error_code ec;
  fs::create_symlink(fsPath(dir.file("gone")), fsPath(dir.file("dangling")), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(fsPath(dir.path()), fsPath(dir.file("to-folder")), ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(fsPath(dir.file("plain")), fsPath(dir.file("to-plain")), ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto report = scanFim(dir.path(), true, 0, {}, {});
  // A link to a file is read through: its target's content and size.
  EXPECT_EQ(entryPaths(report), (Names{dir.file("plain"), dir.file("to-plain")}));
  EXPECT_EQ(report.entries[1].sha256, report.entries[0].sha256);
}

TEST(ScanFimTest, AFileThatCannotBeOpenedIsPassedOver) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  writeFile(dir.file("locked"), "secret");
  writeFile(dir.file("z"), "z");
  kovo::testing::AccessDenied denied(dir.file("locked"));
  if (!denied.active()) GTEST_SKIP() << "reading could not be refused here";
  EXPECT_FALSE(hashFile(dir.file("locked")));
  const auto report = scanFim(dir.path(), false, 0, {}, {});
  EXPECT_EQ(entryPaths(report), (Names{dir.file("a"), dir.file("z")}));
}

// Reading a FIFO would wait for a writer forever: it is passed over, and
// so is one put where a listed file was (hashFile refuses it too).
TEST(ScanFimTest, AFifoNeverBlocksTheScan) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  auto made = platform::runProcess({"mkfifo", {dir.file("pipe")}});
  if (!made || made->exitStatus != 0 || !fs::exists(fsPath(dir.file("pipe")))) {
    GTEST_SKIP() << "no mkfifo here";
  }
  EXPECT_EQ(entryPaths(scanFim(dir.path(), false, 0, {}, {})), (Names{dir.file("a")}));
  EXPECT_FALSE(hashFile(dir.file("pipe")));
}

TEST(ScanFimTest, LinkLoopsEndAndNothingIsListedTwice) {
  TempDir dir;
  writeFile(join(dir.path(), "d/f"), "f");
  std::error_code ec;
  fs::create_directory_symlink(fsPath(dir.path()), fsPath(join(dir.path(), "d/up")), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(fsPath(dir.file("d")), fsPath(join(dir.path(), "d/self")), ec);
  ASSERT_FALSE(ec);
  const auto report = scanFim(dir.path(), true, 2000, {}, {});
  EXPECT_EQ(entryPaths(report), (Names{join(dir.path(), "d/f")}));
  // A root that is itself a link is followed.
  const auto viaLink = scanFim(join(dir.path(), "d/self"), true, 0, {}, {});
  EXPECT_EQ(entryPaths(viaLink), (Names{join(dir.path(), "d/self/f")}));
}

// Windows reports a junction as a folder: it must still never be entered.
TEST(ScanFimTest, JunctionsAreNeverEntered) {
  TempDir dir;
  writeFile(join(dir.path(), "d/f"), "f");
  if (!kovo::testing::makeJunction(join(dir.path(), "d/up"), dir.path())) {
    GTEST_SKIP() << "no junctions here (POSIX has none; wine 8 refuses to make them)";
  }
  const auto report = scanFim(dir.path(), true, 2000, {}, {});
  EXPECT_EQ(entryPaths(report), (Names{join(dir.path(), "d/f")}));
  EXPECT_TRUE(platform::isLinkOrJunction(join(dir.path(), "d/up")));
}

TEST(ScanFimTest, ReportKeysInOrder) {
  TempDir dir;
  writeFile(dir.file("one"), "1");
  const auto report = scanFim(dir.path(), false, 1, {"one"}, {});
  const std::string text = toJson(report);
  const auto doc = nlohmann::ordered_json::parse(text);
  Names keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"machine_id", "hostname", "watch", "entries", "truncated", "duration_ms",
                         "scanned_at"}));
  Names entryKeys;
  for (const auto& [k, v] : doc["entries"][0].items()) entryKeys.push_back(k);
  EXPECT_EQ(entryKeys, (Names{"path", "sha256", "size", "modified"}));
  nlohmann::ordered_json watch = nlohmann::ordered_json::object();
  watch["path"] = dir.path();
  watch["recursive"] = false;
  watch["max_files"] = 1;
  watch["includes"] = nlohmann::ordered_json::array({"one"});
  EXPECT_EQ(doc["watch"], watch);
}

}  // namespace
}  // namespace kovo::scans
