// The agent-facing protocol: enrollment, authentication, signed command
// delivery, results, reports, fetches and shell exchanges.
#include <set>

#include "portal_crypto.h"
#include "portal_fixture.h"

namespace kovo::devportal::testing {
namespace {

using nlohmann::json;

TEST(PortalCryptoTest, HmacMatchesPublishedAndIndependentVectors) {
  struct Case {
    std::string key, message, hex;
  } cases[] = {
      // RFC 4231 test cases 2 and 1.
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
  };
  for (const Case& c : cases) EXPECT_EQ(hmacSha256Hex(c.key, c.message), c.hex) << c.message;

  // Computed with Python's hmac module: the message is "<id>.<type>.<payload>".
  EXPECT_EQ(signCommand("k3y-text", 7, "reboot", ""),
            "36f40c09134bb2a6ce5aaded96a65ea1d70fe3d0b37da885026660c40c4df0b0");
  EXPECT_EQ(signCommand("k3y-text", 42, "run_script", R"({"script":"echo <a&b>"})"),
            "84f7b39cc0b5d630707e6b978669dfe4a1162776b118c032bae26c988e9b5562");
}

TEST(PortalCryptoTest, ConstantTimeEqualsDecidesOnEveryByteAndLength) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {{"secret", "secret", true}, {"secret", "secreT", false},
               {"secret", "secre", false}, {"", "", true},
               {"", "x", false},           {"xecret", "secret", false}};
  for (const Case& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

TEST_F(PortalTest, TokensHaveThePrefixAndUrlSafeCharactersAndAreUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = portal_->createToken();
    ASSERT_EQ(t.rfind("kov_", 0), 0u) << t;
    EXPECT_EQ(t.size(), 36u);
    EXPECT_EQ(t.find("__"), std::string::npos) << t;
    EXPECT_EQ(
        t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 4),
        std::string::npos)
        << t;
    EXPECT_TRUE(seen.insert(t).second) << t;
  }
  EXPECT_EQ(DevPortal::tokenFileName("kov_abc", "https://p.example"),
            "KovoAgent__kov_abc__srv_aHR0cHM6Ly9wLmV4YW1wbGU.exe");
}

TEST_F(PortalTest, EnrollmentAcceptsEachTokenOnceAndRejectsTheRest) {
  const std::string token = portal_->createToken();
  Answer first = enroll(token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.doc["success"], true);
  EXPECT_EQ(first.doc["error"]["message"], "");
  const json& d = first.doc["data"];
  for (const char* key : {"agent_key", "agent_secret", "command_signing_key"})
    EXPECT_FALSE(d.value(key, "").empty()) << key;
  EXPECT_EQ(d["asset_id"], 1);
  EXPECT_EQ(d["checkin_interval"], 60);

  auto agent = portal_->agent(d["agent_key"]);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->hostname, "WS-01");
  EXPECT_EQ(agent->machineId, "4c4c4544-0031");
  EXPECT_EQ(agent->osVersion, "10.0.22631");
  EXPECT_EQ(agent->agentVersion, "1.26.0");

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"reused", json{{"token", token}}.dump(), 403, "enrollment token already used"},
      {"unknown", json{{"token", "kov_doesnotexist"}}.dump(), 403, "invalid enrollment token"},
      {"empty", json{{"token", ""}}.dump(), 403, "invalid enrollment token"},
      {"not json", "token=abc", 400, "enrollment body is not a JSON object"},
  };
  for (const Case& c : cases) {
    Answer a = sendAs("POST", "msp-agent.php", "enroll", "", std::nullopt, c.body);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.doc["success"], false) << c.name;
    EXPECT_EQ(a.doc["error"]["message"], c.message) << c.name;
  }
  EXPECT_EQ(portal_->agents().size(), 1u);

  // Asset numbers count up; the interval follows the portal's setting.
  ASSERT_TRUE(portal_->setCheckinInterval("", 17));
  Answer second = enroll(portal_->createToken());
  EXPECT_EQ(second.doc["data"]["asset_id"], 2);
  EXPECT_EQ(second.doc["data"]["checkin_interval"], 17);
  EXPECT_NE(second.doc["data"]["agent_secret"], d["agent_secret"]);
}

TEST_F(PortalTest, EveryAgentRequestNeedsTheKeyAndItsSecret) {
  const Credentials me = enrollNew();
  const Credentials other = enrollNew();
  struct Endpoint {
    const char* method;
    const char* file;
    const char* action;
    const char* body;
  } endpoints[] = {
      {"POST", "msp-agent.php", "checkin", "{}"},
      {"GET", "msp-agent-poll.php", "poll", ""},
      {"POST", "msp-agent.php", "command_result",
       R"({"command_id":1,"exit_code":0,"result":"","status":"done"})"},
      {"POST", "msp-agent.php", "patch_report", "{}"},
      {"POST", "msp-agent.php", "shell_sync", R"({"sessions":[]})"},
      {"GET", "msp-scan-config.php", "subnets", ""},
  };
  struct Who {
    const char* name;
    std::string key;
    std::optional<std::string> secret;
    int status;
  } whos[] = {
      {"no secret", me.agentKey, std::nullopt, 401},
      {"wrong secret", me.agentKey, me.agentSecret + "x", 401},
      {"other agent's secret", me.agentKey, other.agentSecret, 401},
      {"unknown key", "agt_unknown", me.agentSecret, 401},
      {"no key", "", me.agentSecret, 401},
      {"right", me.agentKey, me.agentSecret, 200},
  };
  for (const Endpoint& e : endpoints) {
    for (const Who& w : whos) {
      portal_->clearRequestLog();
      Answer a = sendAs(e.method, e.file, e.action, w.key, w.secret, e.body);
      EXPECT_EQ(a.status, w.status) << e.action << " " << w.name;
      EXPECT_EQ(a.doc["success"], w.status == 200) << e.action << " " << w.name;
      auto log = portal_->requestLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].action, e.action);
      EXPECT_EQ(log[0].file, e.file);
      EXPECT_EQ(log[0].method, e.method);
      EXPECT_EQ(log[0].secretPresent, w.secret.has_value()) << w.name;
      EXPECT_EQ(log[0].secretValid, w.status == 200) << w.name;
      EXPECT_EQ(log[0].body, e.body);
      EXPECT_EQ(log[0].status, w.status);
    }
  }

  // Offboarding ends the agent's access; the other agent is unaffected.
  EXPECT_EQ(send("POST", "msp-agent.php", "agent_offboard", me).status, 200);
  EXPECT_EQ(send("POST", "msp-agent.php", "checkin", me, "{}").status, 401);
  EXPECT_TRUE(portal_->agent(me.agentKey)->offboarded);
  EXPECT_EQ(send("POST", "msp-agent.php", "checkin", other, "{}").status, 200);
}

TEST_F(PortalTest, CheckinDeliversSignedCommandsTheKeyAndTheInterval) {
  const Credentials me = enrollNew();
  const std::string payload = R"({"script":"Get-Date","shell":"powershell"})";
  auto signedCmd = portal_->queueCommand(me.agentKey, "run_script", payload);
  auto unsignedCmd = portal_->queueCommand(me.agentKey, "reboot", "", SignMode::kUnsigned);
  auto forged = portal_->queueCommand(me.agentKey, "reboot", "", SignMode::kExplicit, "ABC");
  ASSERT_TRUE(signedCmd && unsignedCmd && forged);
  EXPECT_LT(signedCmd->id, unsignedCmd->id);
  EXPECT_LT(unsignedCmd->id, forged->id);

  Answer a = send("POST", "msp-agent.php", "checkin", me, R"({"agent_version":"1.26.0"})");
  ASSERT_EQ(a.status, 200);
  const json& d = a.doc["data"];
  EXPECT_EQ(d["checkin_interval"], 60);
  EXPECT_EQ(d["command_signing_key"], me.signingKey);
  ASSERT_EQ(d["commands"].size(), 3u);
  const json& c0 = d["commands"][0];
  EXPECT_EQ(c0["id"], signedCmd->id);
  EXPECT_EQ(c0["type"], "run_script");
  EXPECT_EQ(c0["payload"], payload);
  const std::string message = std::to_string(signedCmd->id) + ".run_script." + payload;
  EXPECT_EQ(c0["sig"], hmacSha256Hex(me.signingKey, message));
  EXPECT_EQ(c0["sig"].get<std::string>().size(), 64u);
  EXPECT_EQ(d["commands"][1]["sig"], "");
  EXPECT_EQ(d["commands"][2]["sig"], "ABC");
  EXPECT_EQ(portal_->lastCheckin(me.agentKey)->body, R"({"agent_version":"1.26.0"})");

  // Rotation: the next check-in hands out the new key, later commands use it.
  auto rotated = portal_->rotateSigningKey(me.agentKey);
  ASSERT_TRUE(rotated);
  ASSERT_TRUE(portal_->setCheckinInterval(me.agentKey, 5));
  auto after = portal_->queueCommand(me.agentKey, "reboot", "");
  Answer b = send("POST", "msp-agent.php", "checkin", me, "{}");
  EXPECT_EQ(b.doc["data"]["command_signing_key"], *rotated);
  EXPECT_NE(*rotated, me.signingKey);
  EXPECT_EQ(b.doc["data"]["checkin_interval"], 5);
  EXPECT_EQ(b.doc["data"]["commands"].back()["sig"],
            hmacSha256Hex(*rotated, std::to_string(after->id) + ".reboot."));
  EXPECT_EQ(portal_->checkins(me.agentKey).size(), 2u);
}

TEST_F(PortalTest, CommandsAreReListedUntilTheirResultArrivesOrOnceWhenSwitchedOff) {
  const Credentials me = enrollNew();
  auto ids = [](const Answer& a) {
    std::vector<std::int64_t> out;
    for (const json& c : a.doc["data"]["commands"]) out.push_back(c["id"]);
    return out;
  };
  auto c1 = portal_->queueCommand(me.agentKey, "proc_list", "");
  auto c2 = portal_->queueCommand(me.agentKey, "service_list", "");
  ASSERT_TRUE(c1 && c2);
  using Ids = std::vector<std::int64_t>;
  EXPECT_EQ(ids(send("GET", "msp-agent-poll.php", "poll", me)), (Ids{c1->id, c2->id}));
  EXPECT_EQ(ids(send("POST", "msp-agent.php", "checkin", me, "{}")), (Ids{c1->id, c2->id}));

  const json result = {
      {"command_id", c1->id}, {"status", "done"}, {"exit_code", 0}, {"result", "12 processes"}};
  EXPECT_EQ(send("POST", "msp-agent.php", "command_result", me, result.dump()).status, 200);
  EXPECT_EQ(ids(send("GET", "msp-agent-poll.php", "poll", me)), (Ids{c2->id}));
  EXPECT_EQ(portal_->pendingCommands(me.agentKey).size(), 1u);

  // A duplicate goes out as a second entry with the same id.
  ASSERT_TRUE(portal_->queueDuplicate(me.agentKey, c2->id));
  EXPECT_EQ(ids(send("GET", "msp-agent-poll.php", "poll", me)), (Ids{c2->id, c2->id}));
  EXPECT_FALSE(portal_->queueDuplicate(me.agentKey, 999));

  portal_->setRedeliverUntilResult(false);
  auto c3 = portal_->queueCommand(me.agentKey, "usb_scan", "");
  EXPECT_EQ(ids(send("GET", "msp-agent-poll.php", "poll", me)), (Ids{c3->id}));
  EXPECT_EQ(ids(send("POST", "msp-agent.php", "checkin", me, "{}")), Ids{});
}

TEST_F(PortalTest, ResultsAndReportsAreStoredInArrivalOrder) {
  const Credentials me = enrollNew();
  const std::string results[] = {
      R"({"command_id":3,"exit_code":-1,"result":"command signature verification failed","status":"failed"})",
      R"({"command_id":1,"exit_code":0,"result":"ok \u2026","status":"done"})",
  };
  for (const auto& r : results)
    ASSERT_EQ(send("POST", "msp-agent.php", "command_result", me, r).status, 200);
  auto stored = portal_->results(me.agentKey);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].commandId, 3);
  EXPECT_EQ(stored[0].status, "failed");
  EXPECT_EQ(stored[0].exitCode, -1);
  EXPECT_EQ(stored[0].result, "command signature verification failed");
  EXPECT_EQ(stored[1].result, "ok \xE2\x80\xA6");
  EXPECT_EQ(send("POST", "msp-agent.php", "command_result", me, "[1]").status, 400);

  struct Upload {
    const char* file;
    const char* action;
    int status;
  } uploads[] = {
      {"msp-agent.php", "patch_report", 200},
      {"msp-agent.php", "file_pull_upload", 200},
      {"msp-agent.php", "network_scan_report", 200},
      {"msp-printers.php", "printer_report", 200},
      {"msp-virtualization.php", "proxmox_report", 200},
      {"msp-virtualization.php", "vmware_report", 200},
      {"msp-agent.php", "patch_report", 200},
      {"msp-agent.php", "no_such_action", 400},
      {"msp-printers.php", "patch_report", 400},
      {"msp-nothing.php", "patch_report", 404},
  };
  int n = 0;
  for (const Upload& u : uploads) {
    const std::string body = R"({"n":)" + std::to_string(n++) + "}";
    Answer a = send("POST", u.file, u.action, me, body);
    EXPECT_EQ(a.status, u.status) << u.file << " " << u.action;
    EXPECT_EQ(a.doc["success"], u.status == 200) << u.file << " " << u.action;
  }
  auto patches = portal_->reports("patch_report");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].body, R"({"n":0})");
  EXPECT_EQ(patches[1].body, R"({"n":6})");
  EXPECT_EQ(patches[0].agentKey, me.agentKey);
  EXPECT_EQ(portal_->reports("vmware_report")[0].body, R"({"n":5})");
  EXPECT_EQ(portal_->allReports().size(), 6u);
}

TEST_F(PortalTest, FetchesAnswerEmptyListsInTheShapesTheAgentReads) {
  const Credentials me = enrollNew();
  struct Case {
    const char* file;
    const char* action;
    json data;
  } cases[] = {
      {"msp-scan-config.php", "subnets", json::array()},
      {"msp-printers.php", "printer_targets", json::array()},
      {"msp-agent.php", "network_devices_for_agent", json{{"devices", json::array()}}},
      {"msp-virtualization.php", "vmware_targets", json::array()},
  };
  for (const Case& c : cases) {
    Answer a = send("GET", c.file, c.action, me);
    EXPECT_EQ(a.status, 200) << c.action;
    EXPECT_EQ(a.doc["success"], true) << c.action;
    EXPECT_EQ(a.doc["data"], c.data) << c.action;
  }
  portal_->setFetchData("subnets", json::array({"10.9.0.0/24"}));
  EXPECT_EQ(send("GET", "msp-scan-config.php", "subnets", me).doc["data"],
            json::array({"10.9.0.0/24"}));
}

TEST_F(PortalTest, ShellExchangeCarriesQueuedInputAndRecordsOutput) {
  const Credentials me = enrollNew();
  ASSERT_TRUE(portal_->queueShellInput(me.agentKey, 7, "dir"));
  ASSERT_TRUE(portal_->queueShellInput(me.agentKey, 7, "whoami"));

  auto sync = [&](const json& sessions) {
    Answer a = send("POST", "msp-agent.php", "shell_sync", me, json{{"sessions", sessions}}.dump());
    EXPECT_EQ(a.status, 200);
    return a.doc["data"]["sessions"];
  };
  json in = sync(json::array({{{"session_id", 7}, {"output", "C:\\> "}, {"closed", false}}}));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0]["session_id"], 7);
  EXPECT_EQ(in[0]["input"], json::array({"dir", "whoami"}));
  EXPECT_EQ(in[0]["close"], false);

  // Input is handed out once; a mentioned session still gets an entry.
  in = sync(json::array({{{"session_id", 7}, {"output", "Volume"}, {"closed", false}}}));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0]["input"], json::array());

  ASSERT_TRUE(portal_->closeShell(me.agentKey, 7));
  in = sync(json::array());
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0]["close"], true);
  in = sync(json::array({{{"session_id", 7}, {"output", "bye"}, {"closed", true}}}));
  EXPECT_EQ(in[0]["close"], false);

  auto shell = portal_->shell(me.agentKey, 7);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->output, "C:\\> Volumebye");
  EXPECT_TRUE(shell->closedByAgent);
  EXPECT_EQ(shell->exchanges, 3);
  EXPECT_EQ(send("POST", "msp-agent.php", "shell_sync", me, R"({"sessions":[{"session_id":"x"}]})")
                .status,
            400);
}

}  // namespace
}  // namespace kovo::devportal::testing
