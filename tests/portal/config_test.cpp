#include "portal/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_tools.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kovo::portal {
namespace {

using kovo::testing::ScopedEnv;
using kovo::testing::TempDir;

bool isWindows() { return platform::pathListSeparator() == ';'; }

struct DirCase {
  std::optional<std::string> configDirVar;
  std::optional<std::string> programData;
  std::string linuxWant;
  std::string windowsWant;
};

TEST(ConfigDirTest, EnvironmentDecidesTheFolder) {
  const DirCase cases[] = {
      {"/opt/kovo conf/", "/ignored", "/opt/kovo conf/", "/opt/kovo conf/"},  // taken unchanged
      {"", std::nullopt, "/var/lib/Kovolan/rmm-agent", "C:\\ProgramData\\Kovolan\\rmm-agent"},
      {std::nullopt, std::nullopt, "/var/lib/Kovolan/rmm-agent", "C:\\ProgramData\\Kovolan\\rmm-agent"},
      {std::nullopt, "", "/var/lib/Kovolan/rmm-agent", "C:\\ProgramData\\Kovolan\\rmm-agent"},
      {std::nullopt, "/srv/data/", "/srv/data/Kovolan/rmm-agent", "\\srv\\data\\Kovolan\\rmm-agent"},
  };
  for (const auto& c : cases) {
    ScopedEnv dir("KOVO_RMM_CONFIG_DIR", c.configDirVar);
    ScopedEnv data("ProgramData", c.programData);
    const std::string& want = isWindows() ? c.windowsWant : c.linuxWant;
    EXPECT_EQ(configDir(), want);
    EXPECT_EQ(configPath(), platform::joinPath({want, "config.json"}));
  }
  if (isWindows()) {
    ScopedEnv dir("KOVO_RMM_CONFIG_DIR", std::nullopt);
    ScopedEnv data("ProgramData", "D:\\Data\\");
    EXPECT_EQ(configDir(), "D:\\Data\\Kovolan\\rmm-agent");
    EXPECT_EQ(configPath(), "D:\\Data\\Kovolan\\rmm-agent\\config.json");
  }
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  ConfigStoreTest() : env_("KOVO_RMM_CONFIG_DIR", platform::joinPath({tmp_.path(), "Kovolan", "rmm-agent"})) {}

  void writeRaw(const std::string& text) {
    ASSERT_TRUE(platform::createPrivateDirectories(configDir()).has_value());
    ASSERT_TRUE(platform::writePrivateFileAtomic(configPath(), text).has_value());
  }

  TempDir tmp_;
  ScopedEnv env_;
};

const Config kSample{"https://portal.example.com", "ak_123", "s3cr\"et<>", "sign-key", 4711, 300};

TEST_F(ConfigStoreTest, SavedFileIsIndentedInFieldOrderAndReadsBack) {
  ASSERT_TRUE(saveConfig(kSample).has_value());
  EXPECT_EQ(platform::readFile(configPath()).value(),
            "{\n"
            "  \"server\": \"https://portal.example.com\",\n"
            "  \"agent_key\": \"ak_123\",\n"
            "  \"agent_secret\": \"s3cr\\\"et\\u003c\\u003e\",\n"
            "  \"command_signing_key\": \"sign-key\",\n"
            "  \"asset_id\": 4711,\n"
            "  \"checkin_interval\": 300\n"
            "}");
  EXPECT_EQ(loadConfig().value(), kSample);
}

TEST_F(ConfigStoreTest, EmptyValuesAreStillWritten) {
  ASSERT_TRUE(saveConfig(Config{}).has_value());
  const auto doc = nlohmann::json::parse(platform::readFile(configPath()).value());
  EXPECT_EQ(doc.size(), 6u);
  EXPECT_EQ(doc["server"], "");
  EXPECT_EQ(doc["checkin_interval"], 0);
}

TEST_F(ConfigStoreTest, FolderAndFileArePrivateAndReplacedWhole) {
  ASSERT_TRUE(saveConfig(kSample).has_value());
  Config changed = kSample;
  changed.CommandSigningKey = "rotated";
  ASSERT_TRUE(saveConfig(changed).has_value());
  EXPECT_EQ(loadConfig().value().CommandSigningKey, "rotated");
  EXPECT_TRUE(platform::isPrivate(configPath()).value());
  EXPECT_TRUE(platform::isPrivate(configDir()).value());
  EXPECT_TRUE(platform::isPrivate(platform::joinPath({tmp_.path(), "Kovolan"})).value());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(configDir()))) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// A folder that is there already and open to others is the agent's to
// close when it holds nothing but the agent's files (a stale config, what
// an interrupted replace left); holding anything else it is shared, and
// only the file is private.
TEST_F(ConfigStoreTest, AnOpenFolderIsMadePrivateWhenItIsTheAgentsAlone) {
  struct Case {
    std::vector<std::string> present;
    bool folderPrivate;
  };
  const Case cases[] = {
      {{}, true},
      {{"config.json", "kovo-config.json-4711.tmp"}, true},
      {{"config.json", "notes.txt"}, false},
  };
  for (const auto& c : cases) {
    TempDir root;
    ScopedEnv dir("KOVO_RMM_CONFIG_DIR", platform::joinPath({root.path(), "open"}));
    std::filesystem::create_directory(std::filesystem::path(configDir()));
    for (const auto& name : c.present) std::ofstream(std::filesystem::path(platform::joinPath({configDir(), name}))) << "{}";
    ASSERT_FALSE(platform::isPrivate(configDir()).value()) << "the test needs an open folder";

    ASSERT_TRUE(saveConfig(kSample).has_value());
    EXPECT_EQ(platform::isPrivate(configDir()).value(), c.folderPrivate) << c.present.size();
    EXPECT_TRUE(platform::isPrivate(configPath()).value());
    EXPECT_EQ(loadConfig().value(), kSample);
  }
}

TEST_F(ConfigStoreTest, AReadErrorNeverQuotesTheFile) {
  Config c = kSample;
  c.AgentSecret = "hunter2hunter2hunter2";
  const std::string full = toJson(c, JsonWriter::Style::kIndented);
  const std::string damaged[] = {
      full.substr(0, full.find("hunter2") + 10),                               // cut short
      std::string(full).replace(full.find("hunter2") + 3, 1, "\n"),           // a raw line feed
      std::string(full).replace(full.find("hunter2") + 3, 1, "\\x"),          // a bad escape
  };
  for (const std::string& text : damaged) {
    writeRaw(text);
    const auto r = loadConfig();
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message().find("hun"), std::string::npos) << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("parse error at line ")) << r.error().message();
  }
}

TEST_F(ConfigStoreTest, CheckinIntervalBelowOneReadsAsSixty) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {R"({"checkin_interval":0})", 60}, {R"({"checkin_interval":-5})", 60}, {R"({})", 60},
      {R"({"checkin_interval":null})", 60}, {R"({"checkin_interval":1})", 1},
      {R"({"checkin_interval":900})", 900}};
  for (const auto& [text, want] : cases) {
    writeRaw(text);
    EXPECT_EQ(loadConfig().value().CheckinInterval, want) << text;
  }
}

TEST_F(ConfigStoreTest, UnknownKeysAreIgnoredAndMissingOnesEmpty) {
  writeRaw(R"({"server":"https://p","future_key":{"x":[1]},"asset_id":9})");
  const Config c = loadConfig().value();
  EXPECT_EQ(c.Server, "https://p");
  EXPECT_EQ(c.AgentKey, "");
  EXPECT_EQ(c.AgentSecret, "");
  EXPECT_EQ(c.AssetID, 9);
}

TEST_F(ConfigStoreTest, MissingFileIsTheReadersError) {
  const auto r = loadConfig();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("open " + configPath() + ": ")) << r.error().message();
}

TEST_F(ConfigStoreTest, BadFilesAreErrorsAndStayUntouched) {
  const std::string bad[] = {"", "{\"server\": ", "not json", "[1,2]", R"({"asset_id":"12"})",
                             R"({"asset_id":1.5})", R"({"server":7})", "\xff\xfe{}"};
  for (const std::string& text : bad) {
    writeRaw(text);
    const auto r = loadConfig();
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_FALSE(r.error().message().empty());
    }
    EXPECT_EQ(platform::readFile(configPath()).value(), text);
  }
}

TEST_F(ConfigStoreTest, SaveFailureIsReported) {
  // The folder's place is taken by a file.
  ASSERT_TRUE(platform::writePrivateFileAtomic(platform::joinPath({tmp_.path(), "Kovolan"}), "x").has_value());
  EXPECT_FALSE(saveConfig(kSample).has_value());
}

TEST(SecureServerUrlTest, HttpsAnywhereHttpOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://portal.example.com", true},
      {"HTTPS://Portal.Example.com/base/", true},
      {"  https://portal.example.com  ", true},
      {"https://10.0.0.5:8443", true},
      {"https://user:pw@portal.example.com", true},
      {"http://localhost:8080", true},
      {"http://localhost", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:9000/api", true},
      {"http://[::1]:8080", true},
      {"http://[::1]", true},
      {"HTTP://localhost", true},
      {"http://LOCALHOST", false},
      {"http://192.168.1.10", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost@evil.example", false},
      {"http://evil.example#@localhost", false},
      {"http://evil.example/?@localhost", false},
      {"http://[::2]:80", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443", false},
      {"ftp://localhost", false},
      {"ws://localhost", false},
      {"localhost:8080", false},
      {"portal.example.com", false},
      {"", false},
      {"https://host:port", false},
      {"https://[::1", false},
      {"https://ho st", false},
      {"https://host\x01", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(isSecureServerURL(url), want) << url;
}

}  // namespace
}  // namespace kovo::portal
