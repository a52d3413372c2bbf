// arp_scan against the development portal and HTTPS stand-ins of a UniFi
// controller, a RouterOS router and a SonicOS firewall on loopback: the
// report as the portal receives it, the summary and failure texts, and
// every collector's requests and error texts.
#include <gtest/gtest.h>

#include "../netdevices/login_fixture.h"
#include "arp/arp_scan.h"
#include "base/base64.h"
#include "netdevice_fakes_login.h"

namespace kovo::arp {
namespace {

using devportal::FakeMikroTik;
using devportal::FakeSonicWall;
using devportal::FakeUniFi;
using devportal::Fault;
using nlohmann::json;
using netdevices::testing::closedTcpPort;
using netdevices::testing::device;

constexpr const char* kUser = "arp-reader";
constexpr const char* kPassword = "Arp-Passw0rd!";

class ArpScanTest : public netdevices::testing::LoginPortalTest {
 protected:
  void SetUp() override {
    LoginPortalTest::SetUp();
    settings_.http.requestTimeout = std::chrono::milliseconds(5'000);
    settings_.unifi.requestTimeout = std::chrono::milliseconds(5'000);
    ASSERT_TRUE(unifi_.start().has_value());
    ASSERT_TRUE(router_.start().has_value());
    ASSERT_TRUE(firewall_.start().has_value());
    unifi_.setStat("sta", json::parse(R"([
      {"mac":"AA:BB:CC:00:00:01","ip":"192.168.1.20","hostname":"laptop"},
      {"mac":"aa:bb:cc:00:00:02","ip":"198.51.100.20","hostname":"public"},
      {"ip":"192.168.1.21","name":"cam-00-1A-2B-3C-4D-5E"}])"));
    unifi_.setStat("device", json::parse(R"([
      {"mac":"aa:bb:cc:00:00:01","ip":"192.168.1.2","name":"same as the laptop"},
      {"mac":"F0:9F:C2:00:00:09","ip":"192.168.1.3","name":"USW-24"}])"));
    router_.setAnswerJson("/ip/arp", json::parse(R"([
      {".id":"*1","address":"10.10.0.5","mac-address":"4C:5E:0C:11:22:33","interface":"bridge"},
      {".id":"*2","address":"10.10.0.6","mac-address":"4C:5E:0C:11:22:34","interface":"bridge","complete":"false"}])"));
    firewall_.setReport("/reporting/arp", json::parse(R"({"arp":{"entries":[
      {"ip_address":"172.16.5.9","mac_address":"00:17:C5:AA:BB:01","interface":"X0"}]}})"));
  }

  portal::NetworkDevice gateway(std::int64_t id, const std::string& vendor, int port,
                                const std::string& password = kPassword) const {
    auto d = device(id, vendor, port, kUser, password);
    d.Name = "gw-" + std::to_string(id);
    return d;
  }

  commands::Outcome scan(const std::vector<portal::NetworkDevice>& devices) {
    assign(devices);
    return run([this](const commands::CommandContext& c) { return doARPScan(c, settings_); },
               "arp_scan");
  }

  json report() const {
    const auto reports = portal_.reports("network_arp_report");
    return reports.empty() ? json() : json::parse(reports.back().body);
  }

  ArpSettings settings_;
  FakeUniFi unifi_{tls_.path(), kUser, kPassword, FakeUniFi::Kind::kConsole};
  FakeMikroTik router_{tls_.path(), kUser, kPassword};
  FakeSonicWall firewall_{tls_.path(), kUser, kPassword};
};

TEST_F(ArpScanTest, EveryGatewaysEntriesInWorklistOrder) {
  const auto o = scan({gateway(1, "UniFi", unifi_.port()), gateway(2, "mikrotik", router_.port()),
                       gateway(3, "sonicwall", firewall_.port()), gateway(4, "fortinet", 443)});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_FALSE(o.error.has_value());
  EXPECT_EQ(o.output, "ARP scan: 5 host(s) across 3 gateway(s) ok, 1 gateway(s) errored");
  const auto reports = portal_.reports("network_arp_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body,
            R"({"entries":[)"
            R"({"gateway_device_id":1,"ip":"192.168.1.20","mac":"aa:bb:cc:00:00:01","hostname":"laptop"},)"
            R"({"gateway_device_id":1,"ip":"192.168.1.21","mac":"00:1a:2b:3c:4d:5e","hostname":"cam-00-1A-2B-3C-4D-5E"},)"
            R"({"gateway_device_id":1,"ip":"192.168.1.3","mac":"f0:9f:c2:00:00:09","hostname":"USW-24","device_type":"network"},)"
            R"({"gateway_device_id":2,"ip":"10.10.0.5","mac":"4C:5E:0C:11:22:33","interface":"bridge"},)"
            R"({"gateway_device_id":3,"ip":"172.16.5.9","mac":"00:17:C5:AA:BB:01","interface":"X0"}]})");

  // UniFi: login, clients, devices, and no logout.
  const std::string site = "/proxy/network/api/s/default";
  EXPECT_EQ(unifi_.requestLines(), (std::vector<std::string>{"POST /api/auth/login", "GET " + site + "/stat/sta",
                                                             "GET " + site + "/stat/device"}));
  for (const auto& r : unifi_.requests())
    if (r.method == "GET") EXPECT_EQ(r.headers.at("cookie"), "TOKEN=" + unifi_.sessionCookie());
  // RouterOS: one request with Basic credentials.
  ASSERT_EQ(router_.requests().size(), 1u);
  EXPECT_EQ(router_.requests()[0].headers.at("authorization"),
            "Basic " + base64::encode(std::string(kUser) + ":" + kPassword));
  EXPECT_EQ(router_.requests()[0].headers.at("accept"), "application/json");
  // SonicOS: login, the report paths up to the first that answers, logout.
  EXPECT_EQ(firewall_.requestLines(),
            (std::vector<std::string>{"POST /api/sonicos/auth", "GET /api/sonicos/reporting/arp-cache",
                                      "GET /api/sonicos/reporting/dynamic/arp", "GET /api/sonicos/reporting/arp",
                                      "DELETE /api/sonicos/auth"}));
  EXPECT_EQ(firewall_.requests()[0].body, "{}");
  EXPECT_FALSE(firewall_.sessionOpen());
}

TEST_F(ArpScanTest, SummariesWhenNothingWasCollected) {
  EXPECT_EQ(scan({}).output, "no network devices to walk");

  const auto forti = scan({gateway(4, "fortinet", 443)});
  EXPECT_EQ(forti.exitCode, -1);
  ASSERT_TRUE(forti.error.has_value());
  EXPECT_EQ(forti.error->message(),
            "no ARP entries (all 1 gateway(s) errored): gw-4: vendor \"fortinet\" has no ARP collector yet");

  router_.setAnswerJson("/ip/arp", json::array());
  const auto emptyOk = scan({gateway(2, "mikrotik", router_.port())});
  EXPECT_EQ(emptyOk.exitCode, 0);
  EXPECT_EQ(emptyOk.output, "no ARP entries returned");

  const auto mixed = scan({gateway(2, "mikrotik", router_.port()), gateway(5, "Cisco_Meraki", 443),
                           gateway(6, " mikrotik", 443)});
  ASSERT_TRUE(mixed.error.has_value());
  EXPECT_EQ(mixed.error->message(),
            "no ARP entries (all 2 gateway(s) errored): gw-5: vendor \"Cisco_Meraki\" has no ARP collector "
            "yet; gw-6: vendor \" mikrotik\" has no ARP collector yet");
  EXPECT_TRUE(portal_.reports("network_arp_report").empty());
}

TEST_F(ArpScanTest, WorklistAndUploadFailures) {
  portal_.injectFault("network_devices_for_agent", Fault{.status = 500});
  const auto worklist = scan({gateway(2, "mikrotik", router_.port())});
  EXPECT_EQ(worklist.exitCode, -1);
  ASSERT_TRUE(worklist.error.has_value());
  EXPECT_EQ(worklist.error->message(), "fetch worklist: worklist HTTP 500");

  portal_.injectFault("network_arp_report", Fault{.status = 400});
  const auto upload = scan({gateway(2, "mikrotik", router_.port()), gateway(3, "sonicwall", firewall_.port())});
  EXPECT_EQ(upload.exitCode, -1);
  ASSERT_TRUE(upload.error.has_value());
  EXPECT_EQ(upload.error->message(),
            "collected 2 ARP entries across 2 gateway(s) but report upload failed: report HTTP 400");
}

TEST_F(ArpScanTest, SonicWallTriesEveryReportPathAndAlwaysLogsOut) {
  const auto d = gateway(3, "sonicwall", firewall_.port());
  firewall_.setAnswer("GET", "/api/sonicos/reporting/arp-cache", {404, ""});
  firewall_.setReport("/reporting/dynamic/arp", json::parse(R"({"list":[{"ip":"192.168.9.1","mac":"m1"}]})"));
  auto second = arpFromSonicWall(d, settings_);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->size(), 1u);
  EXPECT_EQ(firewall_.logouts(), 1);

  firewall_.setAnswer("GET", "/api/sonicos/reporting/dynamic/arp", {404, "  "});
  firewall_.setAnswer("GET", "/api/sonicos/reporting/arp", {404, ""});
  firewall_.setAnswer("GET", "/api/sonicos/dynamic/arp", {404, ""});
  firewall_.setAnswer("GET", "/api/sonicos/arp/cache", {404, ""});
  auto none = arpFromSonicWall(d, settings_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "arp HTTP 404 (tried 5 endpoints; check SonicOS API + RFC-2617 Basic auth)");
  EXPECT_EQ(firewall_.logouts(), 2);

  // A body is remembered, cut at 300 bytes, and a later empty one keeps it.
  firewall_.setAnswer("GET", "/api/sonicos/dynamic/arp", {500, "  " + std::string(400, 'e') + "  "});
  firewall_.setAnswer("GET", "/api/sonicos/arp/cache", {403, ""});
  auto body = arpFromSonicWall(d, settings_);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(),
            "arp HTTP 403 on /arp/cache (tried 5 endpoints): " + std::string(300, 'e') + "…");

  firewall_.setReport("/arp/cache", json::parse("[1]"));
  firewall_.setAnswer("GET", "/api/sonicos/arp/cache", {200, "[1]"});
  auto notObject = arpFromSonicWall(d, settings_);
  ASSERT_FALSE(notObject.has_value());
  EXPECT_TRUE(notObject.error().message().starts_with("parse: ")) << notObject.error().message();
  EXPECT_EQ(firewall_.logouts(), 4);

  // A refused login: no separate wording, no logout.
  auto refused = arpFromSonicWall(gateway(3, "sonicwall", firewall_.port(), "wrong"), settings_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "auth HTTP 401");
  EXPECT_EQ(firewall_.logouts(), 4);
  auto closed = arpFromSonicWall(gateway(3, "sonicwall", closedTcpPort()), settings_);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().message().starts_with("auth: ")) << closed.error().message();
}

TEST_F(ArpScanTest, MikroTikAndUniFiFailureTexts) {
  EXPECT_EQ(arpFromMikroTik(gateway(2, "mikrotik", router_.port(), "wrong"), settings_).error().message(),
            "HTTP 401");
  router_.setAnswer("GET", "/rest/ip/arp", {500, ""});
  EXPECT_EQ(arpFromMikroTik(gateway(2, "mikrotik", router_.port()), settings_).error().message(), "HTTP 500");
  router_.setAnswer("GET", "/rest/ip/arp", {200, R"({"a":1})"});
  EXPECT_TRUE(arpFromMikroTik(gateway(2, "mikrotik", router_.port()), settings_)
                  .error().message().starts_with("parse: "));

  // Everything filtered out: the controller answered, but nothing is left.
  unifi_.setStat("sta", json::parse(R"([{"mac":"aa:bb:cc:00:00:02","ip":"8.8.8.8"}])"));
  unifi_.setStat("device", json::array());
  auto filtered = arpFromUniFi(gateway(1, "unifi", unifi_.port()), settings_);
  ASSERT_FALSE(filtered.has_value());
  EXPECT_EQ(filtered.error().message(),
            "logged in but no clients/devices returned (the read-only account may lack site access)");
  EXPECT_FALSE(unifi_.loggedOut());

  // A failed read gives an empty list; the other read still counts.
  unifi_.setAnswer("GET", "/proxy/network/api/s/default/stat/sta", {500, ""});
  unifi_.setStat("device", json::parse(R"([{"mac":"aa:aa:aa:aa:aa:aa","ip":"10.0.0.9","name":"gw"}])"));
  auto devicesOnly = arpFromUniFi(gateway(1, "unifi", unifi_.port()), settings_);
  ASSERT_TRUE(devicesOnly.has_value());
  EXPECT_EQ(devicesOnly->size(), 1u);

  auto refused = arpFromUniFi(gateway(1, "unifi", unifi_.port(), "wrong"), settings_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("auth rejected (HTTP 401) at https://127.0.0.1:"));
}

TEST_F(ArpScanTest, CredentialsAndCookiesStayOutOfEveryText) {
  const std::string password = "Arp:p@ss/w?rd";
  const auto o = scan({gateway(1, "unifi", closedTcpPort(), password),
                       gateway(2, "mikrotik", closedTcpPort(), password),
                       gateway(3, "sonicwall", closedTcpPort(), password),
                       device(4, "mikrotik", 0, kUser, password, 0, "u:" + password + "@127.0.0.1"),
                       gateway(5, "unifi", unifi_.port(), password)});
  EXPECT_EQ(o.exitCode, -1);
  std::string all = o.output + (o.error ? o.error->message() : "");
  for (const auto& r : portal_.reports("network_arp_report")) all += r.body;
  EXPECT_NE(all.find("gw-3: auth: "), std::string::npos) << all;
  EXPECT_NE(all.find("mikrotik 4: invalid device host"), std::string::npos) << all;
  EXPECT_NE(all.find("gw-5: auth rejected (HTTP 401)"), std::string::npos) << all;
  // The UniFi gateway with the right password got a session, then a cookie.
  const auto o2 = scan({gateway(5, "unifi", unifi_.port())});
  all += o2.output;
  for (const auto& r : portal_.reports("network_arp_report")) all += r.body;
  ASSERT_FALSE(unifi_.sessionCookie().empty());
  for (const std::string& secret : {password, std::string(kPassword), unifi_.sessionCookie(),
                                    base64::encode(std::string(kUser) + ":" + password)})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
}

}  // namespace
}  // namespace kovo::arp
