// The agent's credentials stay in config.json. One whole life of the built
// agent (enrollment, check-ins that rotate the signing key, commands that
// run, fail and are refused, the run loop, uninstall, a damaged
// configuration) and then a search of everything it wrote for the agent
// secret and every signing key it held: its output, the files it left, the
// requests it sent (all but the secret header itself) and the command lines
// and input of the programs it started. config.json and its folder stay
// private after every rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "platform/fs.h"

namespace kovo::testing {
namespace {

namespace fs = std::filesystem;
using devportal::SignMode;
using nlohmann::json;
using std::chrono::milliseconds;

// Letters and digits only, so that JSON, URL and shell quoting write them
// unchanged and a plain byte search sees every copy.
std::string uniqueSecret(std::string_view label) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 rng{std::random_device{}()};
  std::string s = "Zq" + std::string(label);
  while (s.size() < 40) s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

// The ways a secret can sit in bytes: as it is, in UTF-16 (Windows
// programs), in hexadecimal, and any 16-byte piece of it (a cut quote).
std::vector<std::string> tellTaleForms(const std::string& secret) {
  std::vector<std::string> forms = {secret, toHex(secret)};
  std::string wide;
  for (const char c : secret) wide += std::string{c, '\0'};
  forms.push_back(wide);
  for (std::size_t i = 0; i + 16 <= secret.size(); ++i) forms.push_back(secret.substr(i, 16));
  return forms;
}

class Leaks {
 public:
  void watch(const std::string& name, const std::string& secret) {
    for (auto& form : tellTaleForms(secret)) forms_.emplace_back(name, std::move(form));
  }
  // Records where a secret shows up in text.
  void check(const std::string& where, std::string_view text) {
    ++places_;
    for (const auto& [name, form] : forms_) {
      if (text.find(form) != std::string_view::npos) {
        found_.push_back(name + " in " + where);
        return;
      }
    }
  }
  const std::vector<std::string>& found() const { return found_; }
  int places() const { return places_; }

 private:
  std::vector<std::pair<std::string, std::string>> forms_;
  std::vector<std::string> found_;
  int places_ = 0;
};

// What is wrong with an owner and access list read back as SDDL
// ("O:..D:.."), "" when it is the private one: protected, nothing inherited,
// full control for SYSTEM and Administrators and nobody else (passed on to
// children in a folder). Where the system keeps no descriptors (wine built
// without extended attributes) the list is derived from the Unix mode, and
// what can be checked is that it grants nobody but SYSTEM and the owner.
std::string daclProblem(const std::string& sddl, bool folder, bool kept) {
  const auto d = sddl.find("D:");
  if (!sddl.starts_with("O:") || d == std::string::npos) return "no owner or no DACL: " + sddl;
  const std::string owner = sddl.substr(2, d - 2);
  const auto open = sddl.find('(', d);
  const std::string control = sddl.substr(d + 2, open == std::string::npos ? std::string::npos : open - d - 2);
  if (kept && !control.starts_with('P')) return "not protected: " + sddl;
  std::set<std::string> sids;
  for (std::size_t at = open; at != std::string::npos; at = sddl.find('(', at + 1)) {
    const auto close = sddl.find(')', at);
    if (close == std::string::npos) return "bad SDDL: " + sddl;
    std::vector<std::string> field(1);
    for (const char c : sddl.substr(at + 1, close - at - 1)) {
      if (c == ';') {
        field.emplace_back();
      } else {
        field.back() += c;
      }
    }
    if (field.size() != 6) return "bad entry in " + sddl;
    if (field[0] != "A") return "an entry that is not a grant: " + sddl;
    if (field[1] != (folder ? "OICI" : "")) return "entry flags " + field[1] + ": " + sddl;
    if (field[2] != "FA") return "rights " + field[2] + ": " + sddl;
    const std::string& sid = field[5];
    if (sid == "SY" || sid == "BA" || (!kept && sid == owner)) {
      sids.insert(sid == "SY" ? "SY" : "BA");
    } else {
      return "a grant to " + sid + ": " + sddl;
    }
  }
  if (sids != std::set<std::string>{"BA", "SY"}) return "SYSTEM or Administrators missing: " + sddl;
  return "";
}

std::string modeText(const std::string& path) {
  std::ostringstream text;
  text << std::oct << static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  return text.str();
}

class SecretsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    started_ = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    tmpdir_.emplace("TMPDIR", temp_.path());
    tmp_.emplace("TMP", agentPath(temp_.path()));
    tempEnv_.emplace("TEMP", agentPath(temp_.path()));
    workingDirectory_ = work_.path();
    if (kind().wine) {
      tools_.emplace(FakeTools::ForWine{fs::path(kind().executable).parent_path().string()});
    } else {
      tools_.emplace();
    }
    tools_->install({"powershell", "bash"});
    tools_->rule({{"contains", "exit-three"}, {"stderr", "failing as asked\n"}, {"exit", 3}});
    tools_->rule({{"tool", "powershell"}, {"contains", "echo ran"}, {"stdout", "ran\n"}});
    tools_->rule({{"stdout", ""}});  // every collector's tool: an empty answer
  }

  platform::ProcessResult step(const std::string& name, const std::vector<std::string>& args,
                               milliseconds timeout = milliseconds(90'000)) {
    auto r = agent(args, timeout);
    outputs_.emplace_back(name, r.output + "\n" + r.errorOutput);
    return r;
  }

  // config.json holds the credentials of the moment, and it and its folder
  // are private.
  void expectPrivateConfig(const std::string& when, const std::string& signingKey) {
    SCOPED_TRACE(when);
    const auto doc = parseJson(configText());
    ASSERT_TRUE(doc.has_value()) << configText();
    EXPECT_EQ((*doc)["agent_secret"], secret_);
    EXPECT_EQ((*doc)["command_signing_key"], signingKey);
    const std::string file = configDir_.file("config.json");
    if (kind().wine) {
      const std::string helper = platform::joinPath({fs::path(kind().executable).parent_path().string(), "kovo_dacl.exe"});
      const auto probe = runExecutable(helper, {"--keeps-descriptors", agentPath(temp_.path())}, milliseconds(60'000));
      ASSERT_EQ(probe.exitStatus, 0) << probe.errorOutput;
      const bool kept = trimSpace(probe.output) == "yes";
      const auto r = runExecutable(helper, {agentPath(file), agentPath(configDir_.path())}, milliseconds(60'000));
      ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
      const auto lines = splitLines(r.output);
      ASSERT_EQ(lines.size(), 2u) << r.output;
      EXPECT_EQ(daclProblem(std::string(trimSpace(lines[0])), false, kept), "");
      EXPECT_EQ(daclProblem(std::string(trimSpace(lines[1])), true, kept), "");
    } else {
      EXPECT_EQ(modeText(file), "600");
      EXPECT_EQ(modeText(configDir_.path()), "700");
    }
    for (const auto& name : configDir_.entries()) EXPECT_EQ(name, "config.json") << "left behind";
  }

  // Every file under root (changed since the test began, when sinceStart)
  // but config.json.
  void checkFiles(Leaks& leaks, const std::string& root, bool sinceStart) {
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(root, options, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path() == fs::path(configDir_.file("config.json"))) continue;
      if (sinceStart && it->last_write_time(ec) < started_) continue;
      if (auto text = platform::readFile(it->path().string())) leaks.check(it->path().string(), *text);
    }
  }

  std::string secret_ = uniqueSecret("AgentSecret");
  std::vector<std::pair<std::string, std::string>> outputs_;
  TempDir temp_, work_;
  std::optional<ScopedEnv> tmpdir_, tmp_, tempEnv_;
  std::optional<FakeTools> tools_;
  fs::file_time_type started_;
};

TEST_P(SecretsTest, NothingTheAgentWritesCarriesItsCredentials) {
  const std::string firstKey = uniqueSecret("SigningKeyOne");
  const std::string secondKey = uniqueSecret("SigningKeyTwo");
  const std::string thirdKey = uniqueSecret("SigningKeyThree");
  const std::string shell = kind().wine ? "powershell" : "bash";

  // A broken answer that still carries credentials (a portal printing a
  // warning before its JSON): the error quotes the answer, up to them.
  const std::string brokenSecret = uniqueSecret("BrokenAnswer");
  portal_->injectFault("enroll",
                       devportal::Fault{.rawBody = "<br />\n<b>Notice</b>: Undefined index: os in enroll.php<br />\n" +
                                                   json{{"success", true},
                                                        {"data", {{"agent_key", "agt_broken"},
                                                                  {"agent_secret", brokenSecret},
                                                                  {"command_signing_key", brokenSecret}}}}
                                                       .dump()},
                       1);
  const auto broken = step("enroll into a broken answer",
                           {"enroll", "--token", portal_->createToken(), "--server", portal_->baseUrl()});
  EXPECT_EQ(broken.exitStatus, 1);
  // (The Windows agent's standard error ends its lines in CR LF.)
  EXPECT_NE(broken.errorOutput.find("enrollment failed: enroll: bad response (HTTP 200): <br />"), std::string::npos)
      << broken.errorOutput;
  EXPECT_NE(broken.errorOutput.find("\"agent_key\":\"agt_broken\",\"\u2026"), std::string::npos) << broken.errorOutput;

  // Enrollment into a folder that exists already, open to others.
  fs::permissions(configDir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  portal_->presetEnrollment(secret_, firstKey);
  const auto enrolled = step("enroll", {"enroll", "--token", portal_->createToken(), "--server", portal_->baseUrl()});
  ASSERT_EQ(enrolled.exitStatus, 0) << enrolled.errorOutput;
  const std::string key = portal_->latestAgentKey();
  expectPrivateConfig("after enrollment", firstKey);

  // Signed with the first key, which the next check-in replaces: a bad
  // signature by then.
  const auto stale = portal_->queueCommand(key, "kill_process", R"({"process":"x"})").value();
  ASSERT_EQ(portal_->rotateSigningKey(key, secondKey).value(), secondKey);
  const auto ran = portal_->queueCommand(key, "run_script", json{{"script", "echo ran"}, {"shell", "powershell"}}.dump()).value();
  const auto failed = portal_->queueCommand(key, "run_script", json{{"script", "exit-three"}, {"shell", shell}}.dump()).value();
  const auto notJson = portal_->queueCommand(key, "run_script", "{not json").value();
  const auto unsignedCmd = portal_->queueCommand(key, "reboot", "", SignMode::kUnsigned).value();
  const auto forged = portal_->queueCommand(key, "reboot", "", SignMode::kExplicit, std::string(64, 'a')).value();
  const auto once = step("once", {"once"});
  ASSERT_EQ(once.exitStatus, 0) << once.errorOutput;
  expectPrivateConfig("after the check-in that rotated the key", secondKey);

  std::map<std::int64_t, devportal::ResultRecord> results;
  for (const auto& r : portal_->results(key)) results[r.commandId] = r;
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[stale.id].result, "command signature verification failed");
  EXPECT_EQ(results[ran.id].status, "done");
  EXPECT_EQ(results[ran.id].result, "ran\n");
  EXPECT_EQ(results[failed.id].exitCode, 3);
  EXPECT_TRUE(results[notJson.id].result.starts_with("bad payload: ")) << results[notJson.id].result;
  EXPECT_TRUE(results[unsignedCmd.id].result.starts_with("unsigned command rejected"));
  EXPECT_EQ(results[forged.id].result, "command signature verification failed");

  // The run loop rotates once more and runs what it finds.
  ASSERT_EQ(portal_->rotateSigningKey(key, thirdKey).value(), thirdKey);
  const auto looped = portal_->queueCommand(key, "run_script", json{{"script", "echo ran"}, {"shell", "powershell"}}.dump()).value();
  step("run", {"run"}, milliseconds(kind().wine ? 20'000 : 6'000));
  expectPrivateConfig("after the run loop's check-in", thirdKey);
  bool loopRan = false;
  for (const auto& r : portal_->results(key)) loopRan = loopRan || (r.commandId == looped.id && r.status == "done");
  EXPECT_TRUE(loopRan) << outputs_.back().second;

  {
    std::optional<WineServiceLock> serviceManager;
    if (kind().wine) serviceManager.emplace();
    step("uninstall", {"uninstall"});
  }
  bool offboarded = false;
  for (const auto& e : portal_->requestLog()) offboarded = offboarded || (e.action == "agent_offboard" && e.secretValid);
  EXPECT_TRUE(offboarded);

  // A damaged file: the reader's complaint must not quote it.
  const std::string text = configText();
  const auto cut = text.find(secret_);
  ASSERT_NE(cut, std::string::npos);
  ASSERT_TRUE(platform::writePrivateFileAtomic(configDir_.file("config.json"), text.substr(0, cut + 20)).has_value());
  const auto damaged = step("once with a damaged config", {"once"});
  EXPECT_EQ(damaged.exitStatus, 1);
  EXPECT_NE(damaged.errorOutput.find("not enrolled: "), std::string::npos) << damaged.errorOutput;

  Leaks leaks;
  leaks.watch("the agent secret", secret_);
  leaks.watch("the secret of the broken answer", brokenSecret);
  leaks.watch("the first signing key", firstKey);
  leaks.watch("the second signing key", secondKey);
  leaks.watch("the third signing key", thirdKey);
  for (const auto& [name, out] : outputs_) leaks.check("the output of " + name, out);
  int authenticated = 0;
  for (const auto& e : portal_->requestLog()) {
    const std::string where = "the " + e.action + " request";
    leaks.check(where + "'s query", e.query);
    leaks.check(where + "'s body", e.body);
    for (const auto& [name, value] : e.headers) leaks.check(where + "'s header " + name, name + ": " + value);
    authenticated += e.secretValid;
  }
  EXPECT_GE(authenticated, 4) << "the secret went out in its header";
  const auto calls = tools_->calls();
  EXPECT_FALSE(calls.empty());
  for (const auto& call : calls) {
    std::string line = call.tool;
    for (const auto& a : call.args) line += " " + a;
    leaks.check("the command line " + line, line + "\n" + call.stdinText + "\n" + call.script);
  }
  checkFiles(leaks, configDir_.path(), false);
  checkFiles(leaks, temp_.path(), false);
  checkFiles(leaks, work_.path(), false);
  if (kind().wine) {
    // Wherever else in the prefix the agent may have written.
    checkFiles(leaks, platform::joinPath({winePrefix(), "drive_c"}), true);
  }
  EXPECT_EQ(leaks.found(), std::vector<std::string>{});
  EXPECT_GT(leaks.places(), 20);
}

INSTANTIATE_TEST_SUITE_P(Agents, SecretsTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
