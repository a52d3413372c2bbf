// The Meraki poll against a loopback Dashboard API stand-in (the agent's
// cloud base URL pointed at it): the sample, the organisation in the path,
// the request headers, the vendor's error texts and where a redirect may
// take the key.
#include "netdevices/meraki.h"
#include "poll_fixture.h"

namespace kovo::netdevices {
namespace {

using devportal::FakeMeraki;
using devportal::NetDeviceAnswer;
using nlohmann::json;
using Lines = std::vector<std::string>;

const json kStatuses =
    json::parse(R"([{"serial":"A","status":"online"},{"serial":"B","status":"Online"},
  {"serial":"C","status":"offline"},{"serial":"D","status":"alerting"},{"serial":"E","status":"rebooting"},
  {"serial":"F"},"junk"])");
const json kUplinks =
    json::parse(R"([{"serial":"A","uplinks":[{"interface":"wan1","status":"active"},
  {"interface":"wan2","status":"failed"}]},{"serial":"B","uplinks":[{"interface":"cellular","status":"Ready"}]},
  {"serial":"C","uplinks":{"status":"active"}}])");
const json kClients =
    json::parse(R"({"counts":{"total":57,"withHeavyUsage":3},"usages":{"average":12.5}})");

class MerakiPollTest : public NetDevicePollTest {
 protected:
  void SetUp() override {
    NetDevicePollTest::SetUp();
    ASSERT_TRUE(meraki_.start().has_value());
    meraki_.setOrgAnswer("/devices/statuses", kStatuses);
    meraki_.setOrgAnswer("/uplinks/statuses", kUplinks);
    meraki_.setOrgAnswer("/clients/overview", kClients);
    settings_.merakiBaseUrl = meraki_.baseUrl();
  }
  static json entry(std::int64_t id = 11, const std::string& org = kMerakiOrg,
                    const std::string& key = kMerakiKey) {
    json d = device(id, "cisco_meraki", 0, key, 0, org);
    return d;
  }
  const std::string prefix_ = std::string("/api/v1/organizations/") + kMerakiOrg;

  FakeMeraki meraki_{tls_.path(), kMerakiKey, kMerakiOrg};
};

TEST_F(MerakiPollTest, ThreeOrganisationAnswersMakeOneSample) {
  const json got = pollOne(entry(11, "  549236 \t"));
  expectSample(got, json{{"device_id", 11},
                         {"ok", true},
                         {"active_sessions", 57},
                         {"vpn_tunnels_up", 2},
                         {"vpn_tunnels_total", 3},
                         {"interfaces_up", 2},
                         {"interfaces_total", 4},
                         {"payload",
                          {{"devices_statuses", kStatuses},
                           {"online", 2},
                           {"offline", 1},
                           {"alerting", 1},
                           {"dormant", 0},
                           {"uplinks_statuses", kUplinks},
                           {"clients_overview", kClients}}}});
  EXPECT_EQ(meraki_.requestLines(),
            (Lines{"GET " + prefix_ + "/devices/statuses", "GET " + prefix_ + "/uplinks/statuses",
                   "GET " + prefix_ + "/clients/overview"}));
  for (const auto& r : meraki_.requests()) {
    EXPECT_EQ(r.headers.at("x-cisco-meraki-api-key"), kMerakiKey);
    EXPECT_EQ(r.headers.at("accept"), "application/json");
    EXPECT_EQ(r.headers.at("user-agent"), "kovo-rmm-agent/1.26.0");
    EXPECT_FALSE(r.headers.contains("authorization"));
  }
  EXPECT_EQ(everythingShown().find(kMerakiKey), std::string::npos);
}

TEST_F(MerakiPollTest, AnswersOfOtherShapes) {
  meraki_.setOrgAnswer("/devices/statuses",
                       json::parse(R"([{"status":"rebooting"},{"status":null},{"status":5}])"));
  meraki_.setOrgAnswer("/uplinks/statuses", json::parse(R"({"errors":[]})"));
  meraki_.setOrgAnswer("/clients/overview", json::parse(R"([{"counts":{"total":5}}])"));
  const json got = pollOne(entry());
  expectSample(got,
               json{{"device_id", 11},
                    {"ok", true},
                    {"payload",
                     {{"devices_statuses",
                       json::parse(R"([{"status":"rebooting"},{"status":null},{"status":5}])")},
                      {"online", 0},
                      {"offline", 0},
                      {"alerting", 0},
                      {"dormant", 0},
                      {"uplinks_statuses", nullptr},
                      {"clients_overview", json::parse(R"([{"counts":{"total":5}}])")}}}});

  meraki_.setOrgAnswer("/devices/statuses", json::parse(R"({"not":"a list"})"));
  meraki_.setOrgAnswer("/clients/overview", json::parse(R"({"counts":{"total":"nan"}})"));
  const json second = pollOne(entry());
  EXPECT_EQ(second["payload"]["devices_statuses"], nullptr);
  EXPECT_FALSE(second.contains("active_sessions"));
  EXPECT_FALSE(second.contains("interfaces_total"));
}

TEST_F(MerakiPollTest, TheVendorsErrorTexts) {
  struct Case {
    const char* name;
    NetDeviceAnswer answer;
    std::string error;
  };
  const std::string body300 = std::string(150, 'a') + std::string(150, 'b');
  const std::string path = "/organizations/549236/devices/statuses";
  const Case cases[] = {
      {"401", {401, "{}"}, "auth rejected (HTTP 401) \u2014 check the API key + org access"},
      {"403", {403, ""}, "auth rejected (HTTP 403) \u2014 check the API key + org access"},
      {"429", {429, "{}"}, "rate limited (HTTP 429) \u2014 backing off"},
      {"500", {500, body300}, path + " HTTP 500: " + body300.substr(0, 200) + "\u2026"},
      {"404 short", {404, "{\"errors\":[\"nope\"]}"}, path + " HTTP 404: {\"errors\":[\"nope\"]}"},
      {"not json", {200, "<html>", 0, "", "text/html"}, path + " parse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meraki_.clearRequests();
    meraki_.setAnswer("GET", prefix_ + "/devices/statuses", c.answer);
    const json got = pollOne(entry());
    EXPECT_EQ(got["ok"], false);
    EXPECT_FALSE(got.contains("payload"));
    EXPECT_TRUE(got.value("error", "").starts_with(c.error)) << got;
    if (std::string_view(c.name) != "not json") {
      EXPECT_EQ(got.value("error", ""), c.error);
    }
    EXPECT_EQ(meraki_.requests().size(), 1u);  // no retry after 429 either
  }
}

TEST_F(MerakiPollTest, AnErrorBodyNeverQuotesTheKey) {
  meraki_.setAnswer("GET", prefix_ + "/devices/statuses",
                    {500, std::string("bad key ") + kMerakiKey});
  const json got = pollOne(entry());
  EXPECT_EQ(got.value("error", ""),
            "/organizations/549236/devices/statuses HTTP 500: bad key [redacted]");
}

TEST_F(MerakiPollTest, OptionalFailuresAreSkipped) {
  meraki_.setAnswer("GET", prefix_ + "/uplinks/statuses", {429, ""});
  meraki_.setAnswer("GET", prefix_ + "/clients/overview", {500, ""});
  const json got = pollOne(entry());
  EXPECT_EQ(got["ok"], true);
  EXPECT_FALSE(got["payload"].contains("uplinks_statuses"));
  EXPECT_FALSE(got["payload"].contains("clients_overview"));
  EXPECT_FALSE(got.contains("vpn_tunnels_total"));
  EXPECT_EQ(got["interfaces_total"], 4);
  EXPECT_EQ(meraki_.requests().size(), 3u);
}

TEST_F(MerakiPollTest, MissingKeyOrOrganisationSendsNothing) {
  const json noKey = pollOne(entry(1, kMerakiOrg, ""));
  EXPECT_EQ(noKey.value("error", ""),
            "Meraki needs a Dashboard API key. Generate one at dashboard.meraki.com \u2192 My "
            "Profile \u2192 API "
            "access, then paste it in the API token field.");
  for (const char* org : {"", "   ", "\t\n"}) {
    const json noOrg = pollOne(entry(2, org));
    EXPECT_EQ(noOrg.value("error", ""),
              "Meraki needs the organisation ID in the Host field (numeric, find it in the "
              "dashboard URL after /o/).");
  }
  EXPECT_TRUE(meraki_.requests().empty());
}

TEST_F(MerakiPollTest, AnOrganisationCannotClimbToAnotherPath) {
  const json got = pollOne(entry(3, "../../admins?x=1#"));
  EXPECT_EQ(got["ok"], false);
  ASSERT_EQ(meraki_.requests().size(), 1u);
  EXPECT_EQ(meraki_.requests()[0].target,
            "/api/v1/organizations/%2E%2E%2F%2E%2E%2Fadmins%3Fx%3D1%23/devices/statuses");
}

TEST_F(MerakiPollTest, RedirectsCarryTheKeyOnlyToTheSameHost) {
  // Same host: followed.
  meraki_.setAnswer("GET", prefix_ + "/devices/statuses",
                    {308, "", 0, prefix_ + "/devices/statuses/moved"});
  meraki_.setAnswer("GET", prefix_ + "/devices/statuses/moved", {200, kStatuses.dump()});
  const json followed = pollOne(entry());
  EXPECT_EQ(followed["ok"], true) << followed;
  EXPECT_EQ(followed["payload"]["devices_statuses"], kStatuses);
  ASSERT_GE(meraki_.requests().size(), 2u);
  EXPECT_EQ(meraki_.requests()[1].path, prefix_ + "/devices/statuses/moved");
  EXPECT_EQ(meraki_.requests()[1].headers.at("x-cisco-meraki-api-key"), kMerakiKey);

  // Another address: not followed, the key stays home.
  FakeMeraki other{tls_.path(), kMerakiKey, kMerakiOrg, "127.0.0.2"};
  ASSERT_TRUE(other.start().has_value());
  other.setOrgAnswer("/devices/statuses", kStatuses);
  meraki_.setAnswer("GET", prefix_ + "/devices/statuses",
                    {307, "", 0, other.baseUrl() + "/organizations/549236/devices/statuses"});
  const json refused = pollOne(entry());
  EXPECT_EQ(refused.value("error", ""), "/organizations/549236/devices/statuses HTTP 307: ");
  EXPECT_TRUE(other.requests().empty());
}

TEST(MerakiRedirectTest, WhereTheKeyMayGo) {
  struct Case {
    const char* base;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.meraki.com/api/v1", "https://n149.meraki.com/api/v1/organizations/1", true},
      {"https://api.meraki.com/api/v1", "https://api.meraki.com/api/v1/x", true},
      {"https://api.meraki.com/api/v1", "https://API.Meraki.com:443/x", true},
      {"https://api.meraki.com/api/v1", "http://n149.meraki.com/x", false},
      {"https://api.meraki.com/api/v1", "https://meraki.com.evil.example/x", false},
      {"https://api.meraki.com/api/v1", "https://evilmeraki.com/x", false},
      {"https://api.meraki.com/api/v1", "https://user@n1.meraki.com/x", false},
      {"https://api.meraki.com/api/v1", "/relative", false},
      {"https://api.example/api", "https://other.example/x", false},  // a one-label parent
      {"https://127.0.0.1:8443/api/v1", "https://127.0.0.1:9443/x", true},
      {"https://127.0.0.1:8443/api/v1", "https://127.0.0.2:8443/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.target);
    EXPECT_EQ(merakiRedirectAllowed(c.base, c.target), c.allowed);
  }
}

}  // namespace
}  // namespace kovo::netdevices
