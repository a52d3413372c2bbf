// Downloads from a loopback HTTPS server whose CA the client trusts through
// SSL_CERT_FILE (native build only).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "deploy/download.h"
#include "deploy/steps.h"
#include "deploy/workspace.h"
#include "deploy_fixture.h"
#include "file_server.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace kovo::deploy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string pattern(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 31 + i / 977) & 0xff));
  return data;
}

std::string sha256Hex(std::string_view data) { return toHex(platform::crypto::sha256(data)); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class DeployDownloadTest : public DeployTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start().has_value());
    server_.addContent("setup.msi", content_);
    server_.addContent("tool.exe", "MZ tool");
    server_.addContent("empty.bin", "");
    server_.addStatus("missing.msi", 404);
    server_.addStatus("broken-server.msi", 500);
    server_.addBroken("broken.msi", content_.substr(0, 1000), content_.size());
    server_.addRedirect("moved.msi", server_.url("setup.msi"));
    server_.addStatus("choices.msi", 300);  // no Location: the answer is final
  }

  std::string url(const std::string& name) const { return server_.url(name); }
  std::string saved(const std::string& name) const { return platform::joinPath({tempDir(), name}); }

  testing::TempDir state_;
  devportal::FileServer server_{devportal::FileServerOptions{.stateDir = state_.path()}};
  testing::ScopedEnv trust_{"SSL_CERT_FILE", state_.file("ca.pem")};
  const std::string content_ = pattern(300'000);
};

TEST_F(DeployDownloadTest, DownloadFileWritesHashesAndFailsAbove399) {
  struct Case {
    std::string name;
    std::string error;  // empty: success with the content below
    std::string content;
  };
  const Case cases[] = {
      {"setup.msi", "", content_},
      {"moved.msi", "", content_},
      {"empty.bin", "", ""},
      {"choices.msi", "", "status 300\n"},
      {"missing.msi", "http 404", ""},
      {"broken-server.msi", "http 500", ""},
      {"nothing-here", "http 404", ""},
  };
  for (const Case& c : cases) {
    const std::string path = saved("out-" + c.name);
    const auto got = downloadFile(url(c.name), path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->bytes, c.content.size()) << c.name;
    EXPECT_EQ(got->sha256, sha256Hex(c.content)) << c.name;
    EXPECT_EQ(platform::readFile(path).value_or("?"), c.content) << c.name;
  }
}

TEST_F(DeployDownloadTest, ABreakMidwayIsAnErrorWithThePartKept) {
  const std::string path = saved("part.msi");
  const auto got = downloadFile(url("broken.msi"), path);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("Get \"" + url("broken.msi") + "\": ")) << got.error().message();
  EXPECT_EQ(platform::readFile(path).value_or(""), content_.substr(0, 1000));
}

TEST_F(DeployDownloadTest, AnUntrustedCertificateIsRefused) {
  testing::ScopedEnv untrusted("SSL_CERT_FILE", std::nullopt);
  const auto got = downloadFile(url("setup.msi"), saved("x.msi"));
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("certificate"), std::string::npos) << got.error().message();
  EXPECT_FALSE(std::filesystem::exists(saved("x.msi")));
}

// Single-package runs with the real sh as the interpreter.
TEST_F(DeployDownloadTest, SinglePackageDocuments) {
  const std::string digest = sha256Hex(content_);
  const std::string size = std::to_string(content_.size());
  struct Case {
    std::string name;
    json payload;
    int exit;
    std::string want;  // the document without duration_ms; FILE and DIR stand for the paths
  };
  const Case cases[] = {
      {"upper-case digest, install and verify",
       {{"url", "HTTPS" + url("setup.msi").substr(5)}, {"sha256", upper(digest)},
        {"install_cmd", "test -f '{file}' && test \"$(pwd)\" = '{dir}' && echo installed {file}"},
        {"verify_cmd", "echo '{file}'"}},
       0,
       R"j({"stage":"done","outcome":"success","download_bytes":SIZE,"sha256_match":"ok","install_exit":0,)j"
       R"j("install_out":"installed FILE\n","verify_out":"{file}\n"})j"},
      {"no digest",
       {{"url", url("setup.msi")}, {"install_cmd", "exit 0"}},
       0, R"j({"stage":"done","outcome":"success","download_bytes":SIZE,"sha256_match":"skipped","install_exit":0})j"},
      {"digest mismatch",
       {{"url", url("setup.msi")}, {"sha256", "00ff"}, {"install_cmd", "echo never"}},
       -1,
       R"j({"stage":"download","outcome":"failed","download_bytes":SIZE,"sha256_match":"mismatch","install_exit":0,)j"
       R"j("error":"sha256 mismatch (expected 00ff got DIGEST)"})j"},
      {"404",
       {{"url", url("missing.msi")}, {"install_cmd", "echo never"}},
       -1, R"j({"stage":"download","outcome":"failed","install_exit":0,"error":"download failed: http 404"})j"},
      {"install 3010 fails",
       {{"url", url("setup.msi")}, {"install_cmd", "echo reboot needed; exit 194"}, {"verify_cmd", "echo never"}},
       194,
       R"j({"stage":"install","outcome":"failed","download_bytes":SIZE,"sha256_match":"skipped","install_exit":194,)j"
       R"j("install_out":"reboot needed\n","error":"install exit=194"})j"},
      {"verify fails, no rollback",
       {{"url", url("setup.msi")}, {"install_cmd", "true"}, {"verify_cmd", "echo absent; exit 2"},
        {"rollback_cmd", " \n "}},
       2,
       R"j({"stage":"verify","outcome":"failed","download_bytes":SIZE,"sha256_match":"skipped","install_exit":0,)j"
       R"j("verify_exit":2,"verify_out":"absent\n","error":"verify exit=2, no rollback supplied"})j"},
      {"verify fails, rolled back",
       {{"url", url("setup.msi")}, {"install_cmd", "true"}, {"verify_cmd", "exit 2"},
        {"rollback_cmd", "echo '{dir}' undone; exit 5"}},
       2,
       R"j({"stage":"rollback","outcome":"rolled_back","download_bytes":SIZE,"sha256_match":"skipped",)j"
       R"j("install_exit":0,"verify_exit":2,"rollback_exit":5,"rollback_out":"{dir} undone\n",)j"
       R"j("error":"verify exit=2, rollback exit=5"})j"},
      {"query string names package.bin",
       {{"url", url("setup.msi") + "?token=1"}, {"install_cmd", "basename '{file}'"}},
       0,
       R"j({"stage":"done","outcome":"success","download_bytes":SIZE,"sha256_match":"skipped","install_exit":0,)j"
       R"j("install_out":"package.bin\n"})j"},
      {"install output cut at 8000 bytes",
       {{"url", url("setup.msi")}, {"install_cmd", "head -c 8001 '{file}' | tr '\\000-\\377' a"}},
       0,
       R"j({"stage":"done","outcome":"success","download_bytes":SIZE,"sha256_match":"skipped","install_exit":0,)j"
       R"j("install_out":"LONG"})j"},
  };
  for (const Case& c : cases) {
    const auto before = tools_.calls().size();
    tools_.install({"sh"});  // replaced below by the real one
    std::filesystem::remove(platform::joinPath({tools_.binDir(), "sh"}));
    json payload = c.payload;
    payload["shell"] = "sh";
    const auto outcome = deploy(payload.dump());
    EXPECT_FALSE(outcome.error.has_value()) << c.name;
    EXPECT_EQ(outcome.exitCode, c.exit) << c.name << "\n" << outcome.output;
    ordered_json doc = document(outcome);
    ASSERT_TRUE(doc.contains("duration_ms")) << c.name;
    EXPECT_TRUE(doc["duration_ms"].is_number_integer()) << c.name;
    doc.erase("duration_ms");
    // The folder is gone by now; its name is still in the output.
    std::string dir;
    if (doc.contains("install_out")) {
      const std::string text = doc["install_out"];
      if (const auto at = text.find(tempDir() + "/kovo-deploy-"); at != std::string::npos) {
        dir = text.substr(at, tempDir().size() + 1 + 12 + 32);
      }
    }
    std::string want = replaceAll(c.want, "SIZE", size);
    want = replaceAll(want, "DIGEST", digest);
    want = replaceAll(want, "LONG", std::string(8000, 'a') + "\\n...(truncated)");
    want = replaceAll(want, "FILE", dir + "/setup.msi");
    EXPECT_EQ(doc, ordered_json::parse(want)) << c.name;
    EXPECT_EQ(tools_.calls().size(), before) << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
  EXPECT_GT(server_.requestCount(), 0u);
}

TEST_F(DeployDownloadTest, ABrokenDownloadIsADocumentAndLeavesNothing) {
  const auto outcome = deploy(json{{"url", url("broken.msi")}, {"install_cmd", "x"}}.dump());
  EXPECT_EQ(outcome.exitCode, -1);
  const ordered_json doc = document(outcome);
  EXPECT_EQ(doc["stage"], "download");
  EXPECT_EQ(doc["outcome"], "failed");
  EXPECT_TRUE(doc["error"].get<std::string>().starts_with("download failed: Get \"")) << doc.dump();
  EXPECT_FALSE(doc.contains("download_bytes"));
  EXPECT_TRUE(callsOf("powershell").empty());
}

TEST_F(DeployDownloadTest, StepsFetchIntoTheFolderAndPassTheFileOn) {
  useRunningCmd();
  tools_.rule({{"tool", "msiexec"}, {"contains", "deny"}, {"exit", 194}});
  tools_.rule({{"tool", "msiexec"}, {"stdout", "msi done"}, {"exit", 194}});
  tools_.rule({{"tool", "powershell"}, {"stdout", "ps done"}});
  const auto outcome = deploy(json{{"steps", json::array({
      {{"type", "download"}, {"url", url("tool.exe")}, {"sha256", upper(sha256Hex("MZ tool"))}},
      {{"type", "run_script"}, {"body", "Get-Item '{file}' # {dir}"}},
      {{"type", "msi"}, {"url", url("setup.msi")}, {"args", "ALLUSERS=1 REBOOT=ReallySuppress"},
       {"success_codes", {0, 194}}},
      {{"type", "run_script"}, {"body", "after msi: {file}"}},
      {{"type", "msi"}, {"url", url("setup.msi")}, {"as", "second.msi"}, {"args", "deny"},
       {"continue_on_error", true}},
      {{"type", "exe"}, {"url", url("tool.exe") + "?v=2"}, {"args", "/S"}},
      {{"type", "msi"}, {"url", url("missing.msi")}},
      {{"type", "run_script"}, {"body", "never"}},
  })}}.dump());
  EXPECT_EQ(outcome.exitCode, 194) << outcome.output;
  const ordered_json doc = document(outcome);
  EXPECT_EQ(doc["outcome"], "failed");
  std::vector<std::string> outcomes, errors;
  for (const auto& step : doc["steps"]) {
    outcomes.push_back(step["outcome"]);
    errors.push_back(step.value("error", ""));
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"success", "success", "success", "success", "failed", "success",
                                                "failed"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"", "", "", "", "msiexec exit=194", "", "download failed: http 404"}));
  EXPECT_EQ(doc["steps"][0], ordered_json::parse(R"({"index": 0, "type": "download", "outcome": "success"})"));
  EXPECT_EQ(doc["steps"][2]["exit"], 194);
  EXPECT_EQ(doc["steps"][2]["out"], "msi done");
  EXPECT_FALSE(doc["steps"][6].contains("exit")) << "no command ran";

  const auto ps = callsOf("powershell");
  ASSERT_EQ(ps.size(), 3u);
  const std::string toolPath = ps[0].script.substr(10, ps[0].script.find('\'', 10) - 10);
  const std::string dir = std::filesystem::path(toolPath).parent_path().string();
  EXPECT_EQ(ps[0].script, "Get-Item '" + dir + "/tool.exe' # " + dir);
  EXPECT_TRUE(std::filesystem::path(dir).filename().string().starts_with("kovo-deploy-")) << dir;
  EXPECT_EQ(ps[1].script, "after msi: " + dir + "/setup.msi");
  EXPECT_EQ(ps[2].script, "& \"" + dir + "/file5.bin\" /S");

  const auto msi = callsOf("msiexec");
  ASSERT_EQ(msi.size(), 2u);
  EXPECT_EQ(msi[0].args, (std::vector<std::string>{"/i", dir + "/setup.msi", "/qn", "/norestart", "ALLUSERS=1",
                                                   "REBOOT=ReallySuppress"}));
  EXPECT_EQ(batches(), (std::vector<std::string>{
                           "msiexec /i \"" + dir + "/setup.msi\" /qn /norestart ALLUSERS=1 REBOOT=ReallySuppress",
                           "msiexec /i \"" + dir + "/second.msi\" /qn /norestart deny"}));
}

TEST_F(DeployDownloadTest, StepDownloadFailuresAndFileNames) {
  struct Case {
    json step;
    std::string error;  // empty: success, saved under name
    std::string name;
  };
  const Case cases[] = {
      {{{"url", url("setup.msi")}}, "", "setup.msi"},
      {{{"url", url("setup.msi") + "?x=1"}}, "", "file0.bin"},
      {{{"url", url("setup.msi")}, {"as", "renamed.msi"}}, "", "renamed.msi"},
      {{{"url", url("setup.msi")}, {"sha256", "abc"}}, "sha256 mismatch", ""},
      {{{"url", url("missing.msi")}}, "download failed: http 404", ""},
      {{{"url", "http" + url("setup.msi").substr(5)}}, "url must be https://", ""},
      {{{"url", url("setup.msi")}, {"as", "../escaped.msi"}}, "as must be a plain file name (got \"../escaped.msi\")", ""},
      {{{"url", url("setup.msi")}, {"as", "sub/x.msi"}}, "as must be a plain file name (got \"sub/x.msi\")", ""},
      {{{"url", url("setup.msi")}, {"as", "..\\x.msi"}}, "as must be a plain file name (got \"..\\\\x.msi\")", ""},
      {{{"url", url("setup.msi")}, {"as", "D:x.msi"}}, "as must be a plain file name (got \"D:x.msi\")", ""},
      {{{"url", url("setup.msi")}, {"as", ".."}}, "as must be a plain file name (got \"..\")", ""},
  };
  for (const Case& c : cases) {
    auto folder = DeployFolder::create();
    ASSERT_TRUE(folder.has_value());
    DeployStep step;
    step.type = "download";
    step.url = c.step["url"];
    step.sha256 = c.step.value("sha256", "");
    step.as = c.step.value("as", "");
    const auto got = downloadStep(folder->path(), 0, step);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.step.dump() << ": " << got.error().message();
      EXPECT_EQ(*got, platform::joinPath({folder->path(), c.name}));
      EXPECT_EQ(platform::readFile(*got).value_or(""), content_);
    } else {
      ASSERT_FALSE(got.has_value()) << c.step.dump();
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  for (const std::string& name : temp_.entries()) {
    EXPECT_TRUE(name.starts_with("kovo-test-")) << name << " was written beside the deployment folders";
  }
}

}  // namespace
}  // namespace kovo::deploy
