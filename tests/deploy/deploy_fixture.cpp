#include "deploy_fixture.h"

#include <filesystem>

#include "deploy/package.h"
#include "platform/fs.h"

namespace kovo::deploy {

namespace fs = std::filesystem;

bool isWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

DeployTest::DeployTest() : batchLog_(temp_.file("batches.log")) {
  tools_.install({"shutdown", "msiexec", "powershell"});
}

void DeployTest::TearDown() { EXPECT_EQ(leftovers(), std::vector<std::string>{}); }

std::vector<std::string> DeployTest::leftovers() const {
  std::vector<std::string> found;
  for (const std::string& name : temp_.entries()) {
    if (name.starts_with("kovo-deploy-")) found.push_back(name);
  }
  return found;
}

commands::Outcome DeployTest::deploy(const std::string& payload) const {
  portal::Config config;
  const portal::Command command{.ID = 7, .Type = "deploy_package", .Payload = payload, .Sig = ""};
  return doDeployPackage(commands::CommandContext{config, command});
}

void DeployTest::useRunningCmd() {
  if (isWindows()) return;
  const std::string shim = platform::joinPath({tools_.binDir(), "cmd.exe"});
  const std::string text =
      "#!/bin/sh\n"
      "# cmd.exe /c FILE: log the batch file, then run it\n"
      "[ \"$1\" = /c ] || exit 90\n"
      "{ cat \"$2\"; printf '\\n\\036'; } >> '" + batchLog_ + "'\n"
      "exec /bin/sh \"$2\"\n";
  ASSERT_TRUE(platform::writePrivateFileAtomic(shim, text).has_value());
  fs::permissions(shim, fs::perms::owner_all);
}

std::vector<std::string> DeployTest::batches() const {
  std::vector<std::string> out;
  const std::string text = platform::readFile(batchLog_).value_or("");
  std::size_t start = 0;
  for (std::size_t end = text.find("\n\036", start); end != std::string::npos; end = text.find("\n\036", start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

std::vector<testing::FakeCall> DeployTest::callsOf(std::string_view tool) const {
  std::vector<testing::FakeCall> out;
  for (auto& call : tools_.calls()) {
    if (call.tool == tool) out.push_back(call);
  }
  return out;
}

nlohmann::ordered_json document(const commands::Outcome& outcome) {
  try {
    return nlohmann::ordered_json::parse(outcome.output);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << outcome.output;
    return nlohmann::ordered_json();
  }
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

}  // namespace kovo::deploy
