// deploy_package end to end: the portal queues a signed deployment, the
// agent's "once" downloads the package from a loopback HTTPS server, runs
// the install and posts the result document.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "file_server.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace kovo::testing {
namespace {

using nlohmann::json;

class DeployAgentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ASSERT_TRUE(files_.start().has_value());
    files_.addContent("setup.msi", package_);
    files_.addStatus("missing.msi", 404);
    tmpdir_.emplace("TMPDIR", temp_.path());
    tmp_.emplace("TMP", agentPath(temp_.path()));
    tempEnv_.emplace("TEMP", agentPath(temp_.path()));
    if (kind().wine) {
      // The Windows agent trusts the machine's store: the CA goes into the
      // test prefix's trusted roots.
      const std::string helper =
          platform::joinPath({std::filesystem::path(kind().executable).parent_path().string(), "kovo_trust_ca.exe"});
      const auto r = runExecutable(helper, {agentPath(files_state_.file("ca.pem"))}, std::chrono::seconds(60));
      ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
    }
  }

  // Wine's WinHTTP matches the host only against DNS names of the
  // certificate, not its IP address entries; the certificate names
  // localhost too.
  std::string url(const std::string& name) const {
    std::string u = files_.url(name);
    if (kind().wine) u.replace(u.find("127.0.0.1"), 9, "localhost");
    return u;
  }

  // The result of the one command queued, after one "once".
  devportal::ResultRecord runOnce(const std::string& key, const json& payload) {
    const auto queued = portal_->queueCommand(key, "deploy_package", payload.dump());
    EXPECT_TRUE(queued.has_value());
    const auto r = agent({"once"});
    EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
    for (const auto& result : portal_->results(key)) {
      if (queued && result.commandId == queued->id) return result;
    }
    ADD_FAILURE() << "no result for the deployment\n" << r.errorOutput;
    return {};
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& name : temp_.entries()) {
      if (name.starts_with("kovo-deploy-")) found.push_back(name);
    }
    return found;
  }

  TempDir files_state_, temp_, out_;
  devportal::FileServer files_{devportal::FileServerOptions{.stateDir = files_state_.path()}};
  ScopedEnv trust_{"SSL_CERT_FILE", files_state_.file("ca.pem")};
  std::optional<ScopedEnv> tmpdir_, tmp_, tempEnv_;
  const std::string package_ = std::string(200'000, 'p') + "end";
};

TEST_P(DeployAgentTest, DownloadsInstallsAndReportsTheDocument) {
  const std::string key = enrollAgent();
  const std::string installed = agentPath(out_.file("installed.bin"));
  // The same deployment for both agents, in each one's shell.
  const json install = kind().wine
                           ? json{{"install_cmd", "copy /y \"{file}\" \"" + installed + "\""},
                                  {"verify_cmd", "if exist \"" + installed + "\" (exit 0) else (exit 1)"},
                                  {"shell", "cmd"}}
                           : json{{"install_cmd", "cp '{file}' '" + installed + "'"},
                                  {"verify_cmd", "test -s '" + installed + "'"},
                                  {"shell", "sh"}};
  json wrongDigest = install;
  wrongDigest["url"] = url("setup.msi");
  wrongDigest["sha256"] = "4d";
  const auto result = runOnce(key, wrongDigest);
  // The first run had a wrong digest: nothing was installed.
  EXPECT_EQ(result.status, "done");
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_TRUE(parseJson(result.result).value_or(json()).value("error", "").starts_with("sha256 mismatch (expected 4d got "))
      << result.result;
  EXPECT_FALSE(std::filesystem::exists(out_.file("installed.bin")));

  json good = install;
  good["url"] = url("setup.msi");
  std::string digest = toHex(platform::crypto::sha256(package_));
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  good["sha256"] = digest;  // upper case matches too
  const auto ok = runOnce(key, good);
  EXPECT_EQ(ok.status, "done");
  EXPECT_EQ(ok.exitCode, 0) << ok.result;
  const json doc = parseJson(ok.result).value_or(json());
  EXPECT_EQ(doc.value("stage", ""), "done") << ok.result;
  EXPECT_EQ(doc.value("outcome", ""), "success");
  EXPECT_EQ(doc.value("download_bytes", 0), static_cast<std::int64_t>(package_.size()));
  EXPECT_EQ(doc.value("sha256_match", ""), "ok");
  EXPECT_TRUE(ok.result.starts_with("{\n  \"stage\": \"done\",\n")) << ok.result;
  EXPECT_EQ(platform::readFile(out_.file("installed.bin")).value_or(""), package_);

  json missing = install;
  missing["url"] = url("missing.msi");
  const auto notFound = runOnce(key, missing);
  EXPECT_EQ(notFound.exitCode, -1);
  EXPECT_EQ(parseJson(notFound.result).value_or(json()).value("error", ""), "download failed: http 404")
      << notFound.result;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_P(DeployAgentTest, StepsRunInTheDeploymentFolder) {
  const std::string key = enrollAgent();
  json steps = json::array();
  steps.push_back({{"type", "download"}, {"url", url("setup.msi")}, {"as", "pkg.bin"}});
  if (kind().wine) {
    steps.push_back({{"type", "run_script"}, {"shell", "cmd"}, {"body", "@echo deployed in %CD% with {file}"}});
  } else {
    steps.push_back({{"type", "run_script"}, {"shell", "sh"}, {"body", "echo deployed in $(pwd) with '{file}'"}});
  }
  steps.push_back({{"type", "msi"}, {"url", url("missing.msi")}, {"continue_on_error", true}});
  steps.push_back({{"type", "Reboot"}});
  const auto result = runOnce(key, {{"steps", steps}});
  EXPECT_EQ(result.status, "done");
  EXPECT_EQ(result.exitCode, 0) << result.result;
  const json doc = parseJson(result.result).value_or(json());
  EXPECT_EQ(doc.value("mode", ""), "multi-step") << result.result;
  EXPECT_EQ(doc.value("outcome", ""), "success");
  const json& list = doc["steps"];
  ASSERT_EQ(list.size(), steps.size()) << result.result;
  const std::string out = list[steps.size() - 3].value("out", "");
  EXPECT_TRUE(out.starts_with("deployed in ")) << out;
  EXPECT_NE(out.find("kovo-deploy-"), std::string::npos) << out;
  // {file} is the downloaded file inside the folder the step ran in.
  const std::string folder = out.substr(12, out.find(" with ") - 12);
  EXPECT_NE(out.find(" with " + folder + (kind().wine ? "\\" : "/") + "pkg.bin"), std::string::npos) << out;
  EXPECT_EQ(list[steps.size() - 2].value("error", ""), "download failed: http 404");
  EXPECT_EQ(list[steps.size() - 1].value("error", ""), "unknown step type: Reboot");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Agents, DeployAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
