// Fault injection, HTTPS with the portal's own CA, state across restarts and
// the admin surface.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "portal_crypto.h"
#include "portal_fixture.h"

namespace kovo::devportal::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(PortalTest, FaultsApplyToTheNextRequestsOfTheirActionThenServiceResumes) {
  const Credentials me = enrollNew();
  auto cmd = portal_->queueCommand(me.agentKey, "patch_scan", "");
  ASSERT_TRUE(cmd);

  struct Case {
    const char* name;
    const char* action;
    Fault fault;
    int status;          // 0: the transport fails
    const char* body;    // the exact body, or "" to skip the check
    bool listsCommands;  // a JSON answer that still carries the queued command
  } cases[] = {
      {"status", "poll", Fault{.status = 503}, 503, "", false},
      {"raw body", "poll", Fault{.rawBody = "<html>Bad Gateway</html>"}, 200,
       "<html>Bad Gateway</html>", false},
      {"raw body and status", "checkin", Fault{.status = 502, .rawBody = "oops"}, 502, "oops",
       false},
      {"drop", "poll", Fault{.dropConnection = true}, 0, "", false},
      {"status over a normal body", "poll", Fault{.status = 500, .keepBody = true}, 500, "", true},
      {"delay only", "poll", Fault{.delayMs = 20}, 200, "", true},
  };
  for (const Case& c : cases) {
    portal_->clearRequestLog();
    const int count = 2;
    portal_->injectFault(c.action, c.fault, count);
    const std::string method = std::string(c.action) == "poll" ? "GET" : "POST";
    const std::string file =
        std::string(c.action) == "poll" ? "msp-agent-poll.php" : "msp-agent.php";
    // Another action is not affected while the fault waits.
    EXPECT_EQ(send("POST", "msp-agent.php", "patch_report", me, "{}").status, 200) << c.name;
    for (int i = 0; i < count; ++i) {
      Answer a = send(method, file, c.action, me, "{}");
      EXPECT_EQ(a.status, c.status) << c.name << " #" << i;
      if (*c.body) {
        EXPECT_EQ(a.body, c.body) << c.name;
      }
      if (c.status == 0) {
        EXPECT_TRUE(a.body.empty()) << c.name;
      }
      EXPECT_EQ(!a.doc.is_null() && a.doc["data"].contains("commands") &&
                    a.doc["data"]["commands"].size() == 1,
                c.listsCommands)
          << c.name;
    }
    Answer after = send(method, file, c.action, me, "{}");
    EXPECT_EQ(after.status, 200) << c.name;
    EXPECT_EQ(after.doc["data"]["commands"].size(), 1u) << c.name;

    auto log = portal_->requestLog();
    ASSERT_EQ(log.size(), 2u + count) << c.name;
    EXPECT_FALSE(log[0].faulted);
    for (int i = 1; i <= count; ++i) {
      EXPECT_TRUE(log[i].faulted) << c.name;
      EXPECT_EQ(log[i].status, c.status) << c.name;
      EXPECT_TRUE(log[i].secretValid) << c.name;
    }
    EXPECT_FALSE(log.back().faulted) << c.name;
  }

  // "*" faults whatever comes next, enrollment included.
  portal_->injectFault("*", Fault{.status = 500}, 1);
  Answer e = enroll(portal_->createToken());
  EXPECT_EQ(e.status, 500);
  EXPECT_EQ(e.doc["success"], false);
  EXPECT_EQ(e.doc["error"]["message"], "injected fault");
}

TEST_F(PortalTest, HttpsVerifiesAgainstTheGeneratedCaOnly) {
  Options options;
  options.https = true;
  startPortal(options);
  EXPECT_EQ(portal_->baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  for (const char* name : {"ca.pem", "server.pem", "server.key"})
    EXPECT_TRUE(fs::exists(dir_.file(name))) << name;
  EXPECT_EQ((fs::status(dir_.file("server.key")).permissions() & fs::perms::group_read),
            fs::perms::none);

  const Credentials me = enrollNew();  // through the fixture's client, trusting ca.pem
  ASSERT_FALSE(me.agentKey.empty());
  EXPECT_EQ(send("POST", "msp-agent.php", "checkin", me, "{}").status, 200);

  struct Case {
    const char* name;
    std::string host;
    std::string ca;  // "" : the system's roots
    bool ok;
  } cases[] = {
      {"ip with the CA", "127.0.0.1", portal_->caCertPath().string(), true},
      {"localhost with the CA", "localhost", portal_->caCertPath().string(), true},
      {"system roots only", "127.0.0.1", "", false},
      {"the server certificate is no CA", "127.0.0.1", dir_.file("server.key"), false},
  };
  for (const Case& c : cases) {
    httplib::Client client("https://" + c.host + ":" + std::to_string(portal_->port()));
    client.enable_server_certificate_verification(true);
    if (!c.ca.empty()) client.set_ca_cert_path(c.ca);
    auto res = client.Get("/msp/api/msp-agent-poll.php?action=poll&agent_key=" + me.agentKey,
                          {{"X-Agent-Secret", me.agentSecret}});
    EXPECT_EQ(static_cast<bool>(res), c.ok) << c.name;
    if (res) {
      EXPECT_EQ(res->status, 200) << c.name;
    }
  }

  // A restart keeps the same CA, so trust set up once stays valid.
  const std::string ca = fileText(portal_->caCertPath());
  startPortal(options);
  EXPECT_EQ(fileText(portal_->caCertPath()), ca);
  EXPECT_EQ(send("POST", "msp-agent.php", "checkin", me, "{}").status, 200);
}

TEST_F(PortalTest, StateSurvivesARestart) {
  const std::string usedToken = portal_->createToken();
  Answer enrolled = enroll(usedToken);
  const Credentials me{enrolled.doc["data"]["agent_key"], enrolled.doc["data"]["agent_secret"],
                       enrolled.doc["data"]["command_signing_key"]};
  const std::string spareToken = portal_->createToken();
  auto done = portal_->queueCommand(me.agentKey, "proc_list", "");
  auto pending = portal_->queueCommand(me.agentKey, "run_script", R"({"script":"ver"})");
  ASSERT_TRUE(done && pending);
  ASSERT_EQ(send("POST", "msp-agent.php", "checkin", me, R"({"n":1})").status, 200);
  const json result = {
      {"command_id", done->id}, {"status", "done"}, {"exit_code", 0}, {"result", "x"}};
  ASSERT_EQ(send("POST", "msp-agent.php", "command_result", me, result.dump()).status, 200);
  ASSERT_EQ(send("POST", "msp-agent.php", "cert_report", me, R"({"certs":[]})").status, 200);
  ASSERT_TRUE(portal_->queueShellInput(me.agentKey, 3, "ipconfig"));
  const std::string adminKey = portal_->adminKey();

  startPortal(Options{});

  EXPECT_EQ(portal_->adminKey(), adminKey);
  ASSERT_EQ(portal_->agents().size(), 1u);
  EXPECT_EQ(portal_->lastCheckin(me.agentKey)->body, R"({"n":1})");
  ASSERT_EQ(portal_->results(me.agentKey).size(), 1u);
  EXPECT_EQ(portal_->results(me.agentKey)[0].commandId, done->id);
  ASSERT_EQ(portal_->reports("cert_report").size(), 1u);
  EXPECT_EQ(portal_->reports("cert_report")[0].body, R"({"certs":[]})");
  EXPECT_EQ(portal_->shell(me.agentKey, 3)->pendingInput, (std::vector<std::string>{"ipconfig"}));

  EXPECT_EQ(enroll(usedToken).status, 403);
  Answer a = send("GET", "msp-agent-poll.php", "poll", me);
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.doc["data"]["commands"].size(), 1u);
  EXPECT_EQ(a.doc["data"]["commands"][0]["id"], pending->id);
  EXPECT_EQ(a.doc["data"]["commands"][0]["sig"],
            hmacSha256Hex(me.signingKey,
                          std::to_string(pending->id) + R"(.run_script.{"script":"ver"})"));
  auto next = portal_->queueCommand(me.agentKey, "reboot", "");
  EXPECT_GT(next->id, pending->id);
  EXPECT_EQ(enroll(spareToken).doc["data"]["asset_id"], 2);

  // The files are JSON a person (or the CLI) can read.
  for (const char* name : {"portal.json", "tokens.json", "agents.json", "reports.json"}) {
    EXPECT_FALSE(json::parse(fileText(dir_.file(name)), nullptr, false).is_discarded()) << name;
  }
  EXPECT_EQ(fs::status(dir_.file("admin.key")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(json::parse(fileText(dir_.file("listen.json")))["port"], portal_->port());
}

TEST_F(PortalTest, AdminSurfaceNeedsTheKeyAndDrivesThePortal) {
  const Credentials me = enrollNew();
  auto admin = [&](const std::string& method, const std::string& path, const json& body,
                   const std::string& key) {
    httplib::Headers headers = {{"X-Admin-Key", key}};
    auto res = method == "GET" ? client_->Get(path, headers)
                               : client_->Post(path, headers, body.dump(), "application/json");
    EXPECT_TRUE(res) << path;
    return res ? std::make_pair(res->status, json::parse(res->body, nullptr, false))
               : std::make_pair(0, json());
  };
  const std::string key = portal_->adminKey();
  EXPECT_EQ(admin("GET", "/admin/agents", {}, "").first, 401);
  EXPECT_EQ(admin("GET", "/admin/agents", {}, key + "x").first, 401);

  auto [status, agents] = admin("GET", "/admin/agents", {}, key);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]["agent_key"], me.agentKey);

  auto token = admin("POST", "/admin/token", {{"server", "http://127.0.0.1"}}, key).second;
  EXPECT_EQ(enroll(token["token"]).status, 200);

  // queue for the latest agent, then a duplicate of it for the first agent.
  auto queued =
      admin("POST", "/admin/queue",
            {{"agent", me.agentKey}, {"type", "run_script"}, {"payload", {{"script", "dir"}}}}, key)
          .second;
  EXPECT_EQ(queued["payload"], R"({"script":"dir"})");
  EXPECT_EQ(queued["sig"], hmacSha256Hex(me.signingKey, std::to_string(queued["id"].get<int>()) +
                                                            R"(.run_script.{"script":"dir"})"));
  admin("POST", "/admin/queue", {{"agent", me.agentKey}, {"duplicate_of", queued["id"]}}, key);
  admin("POST", "/admin/fault", {{"action", "checkin"}, {"status", 503}, {"count", 1}}, key);
  EXPECT_EQ(send("POST", "msp-agent.php", "checkin", me, "{}").status, 503);
  Answer a = send("POST", "msp-agent.php", "checkin", me, R"({"k":1})");
  EXPECT_EQ(a.doc["data"]["commands"].size(), 2u);
  EXPECT_EQ(admin("GET", "/admin/checkin?agent=" + me.agentKey, {}, key).second["body"],
            (json{{"k", 1}}));
  EXPECT_EQ(admin("GET", "/admin/checkin?agent=nobody", {}, key).first, 404);
}

}  // namespace
}  // namespace kovo::devportal::testing
