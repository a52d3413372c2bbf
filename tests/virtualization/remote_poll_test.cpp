// vmware_poll against the development portal and HTTPS stand-ins of the
// Proxmox VE API and the vSphere Automation REST API on loopback: the
// documents as the portal receives them, the request sequences, every
// failure's record and summary entry, and the credentials kept out of all
// of it. Requests wait at most a short limit here (25 seconds in the agent).
#include <gtest/gtest.h>

#include <asio.hpp>

#include "base/base64.h"
#include "devportal.h"
#include "fake_tools.h"
#include "hypervisor_fakes.h"
#include "portal/identity.h"
#include "virtualization/remote.h"

namespace kovo::virtualization {
namespace {

using devportal::FakeProxmoxApi;
using devportal::FakeVSphereApi;
using devportal::HypervisorAnswer;
using nlohmann::json;
using Lines = std::vector<std::string>;

constexpr const char* kTokenId = "probe@pve!inventory";
constexpr const char* kTokenSecret = "5f0c4e8a-proxmox-token-secret";
constexpr const char* kUser = "svc-inventory@vsphere.local";
constexpr const char* kPassword = "Vsphere-Passw0rd!";

std::uint16_t closedTcpPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

json proxmoxResources() {
  return json::parse(R"([
    {"id":"node/pve1","type":"node","node":"pve1","maxcpu":32,"maxmem":137438953472,"mem":34359738368},
    {"id":"node/pve2","type":"node","node":"pve2","maxcpu":16,"maxmem":68719476736,"mem":1073741824},
    {"id":"qemu/100","type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running","maxcpu":4,
     "maxmem":8589934592,"maxdisk":68719476736,"uptime":3600},
    {"id":"lxc/200","type":"lxc","vmid":200,"name":"dns","node":"pve2","status":"stopped","maxcpu":1,
     "maxmem":536870912,"maxdisk":4294967296,"uptime":0},
    {"id":"storage/pve1/local","type":"storage","storage":"local","node":"pve1","maxdisk":107374182400,"disk":32212254720},
    {"id":"storage/pve2/local","type":"storage","storage":"local","node":"pve2","maxdisk":53687091200,"disk":0}
  ])");
}

json proxmoxReport(std::int64_t targetId) {
  json doc = json::parse(R"({
    "platform":"proxmox","node":"pve1","cpu_cores":32,"mem_total_mb":131072,"mem_used_mb":32768,
    "guests":[
      {"vmid":100,"name":"web01","type":"qemu","status":"running","node":"pve1","cpu":4,"mem_mb":8192,"disk_gb":64,"uptime_sec":3600},
      {"vmid":200,"name":"dns","type":"lxc","status":"stopped","node":"pve2","cpu":1,"mem_mb":512,"disk_gb":4,"uptime_sec":0}],
    "storage":[{"name":"local","type":"","total_gb":100,"used_gb":30},{"name":"local","type":"","total_gb":50,"used_gb":0}],
    "snapshots":[{"vmid":100,"vmname":"web01","name":"nightly","created_ts":1718000000}]
  })");
  doc["target_id"] = targetId;
  return doc;
}

void fillVSphere(FakeVSphereApi& api) {
  api.setHosts(json::parse(
      R"([{"host":"host-10","name":"esx01.lab.local","connection_state":"CONNECTED"}])"));
  api.setVms(json::parse(R"([
    {"vm":"vm-42","name":"sql01","power_state":"POWERED_ON","cpu_count":8,"memory_size_MiB":32768},
    {"vm":"vm-43","name":"old-app","power_state":"SUSPENDED","cpu_count":2,"memory_size_MiB":4096}])"));
  api.setDatastores(json::parse(R"([
    {"datastore":"datastore-1","name":"ssd-01","type":"VMFS","capacity":1099511627776,"free_space":274877906944},
    {"datastore":"datastore-2","name":"nfs-iso","type":"NFS","capacity":107374182400,"free_space":214748364800}])"));
  api.setDisks("vm-42", {107374182400, 53687091200});
  api.setDisks("vm-43", {21474836480});
}

json vsphereReport(std::int64_t targetId) {
  json doc = json::parse(R"({
    "platform":"vmware","node":"esx01.lab.local",
    "guests":[
      {"name":"sql01","type":"vm","status":"running","cpu":8,"mem_mb":32768,"disk_gb":150},
      {"name":"old-app","type":"vm","status":"stopped","cpu":2,"mem_mb":4096,"disk_gb":20}],
    "storage":[{"name":"ssd-01","type":"VMFS","total_gb":1024,"used_gb":768},
               {"name":"nfs-iso","type":"NFS","total_gb":100,"used_gb":0}],
    "snapshots":[]
  })");
  doc["target_id"] = targetId;
  return doc;
}

class RemotePollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
    ASSERT_TRUE(proxmox_.start().has_value());
    ASSERT_TRUE(vsphere_.start().has_value());
    ASSERT_TRUE(older_.start().has_value());
    proxmox_.setResources(proxmoxResources());
    proxmox_.setSnapshots(
        "pve1", "qemu", 100,
        json::parse(R"([{"name":"nightly","snaptime":1718000000},{"name":"current"}])"));
    proxmox_.setSnapshots("pve2", "lxc", 200, json::parse(R"([{"name":"current"}])"));
    fillVSphere(vsphere_);
    fillVSphere(older_);
    settings_.requestTimeout = std::chrono::milliseconds(5'000);
  }

  static json target(std::int64_t id, const std::string& label, const std::string& kind, int port,
                     const std::string& user, const std::string& password, int verify = 0,
                     const std::string& host = "127.0.0.1") {
    return {{"id", id},     {"label", label},   {"kind", kind},         {"host", host},
            {"port", port}, {"username", user}, {"password", password}, {"verify_tls", verify}};
  }
  json proxmoxTarget(std::int64_t id, const std::string& label = "Cluster A") const {
    return target(id, label, "proxmox", proxmox_.port(), kTokenId, kTokenSecret);
  }
  json vsphereTarget(std::int64_t id, const FakeVSphereApi& api,
                     const std::string& label = "vCenter") const {
    return target(id, label, "vmware", api.port(), kUser, kPassword);
  }

  commands::Outcome poll(const json& targets) {
    portal_.setFetchData("vmware_targets", targets);
    command_ = portal::Command{41, "vmware_poll", "", ""};
    outcome_ = doVMwarePoll(commands::CommandContext{config_, command_}, settings_);
    return outcome_;
  }

  std::vector<json> uploads() const {
    std::vector<json> docs;
    for (const auto& r : portal_.reports("vmware_report")) docs.push_back(json::parse(r.body));
    return docs;
  }

  static json errorRecord(std::int64_t id, const std::string& error, const std::string& status) {
    return {{"target_id", id}, {"error", error}, {"status", status}};
  }

  // Everything the command left behind for others to see.
  std::string everythingShown() const {
    std::string all = outcome_.output + (outcome_.error ? outcome_.error->message() : "");
    for (const auto& r : portal_.reports("vmware_report")) all += r.body;
    for (const auto& e : portal_.requestLog()) all += e.query + e.body;
    return all;
  }

  kovo::testing::TempDir state_, tls_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  FakeProxmoxApi proxmox_{tls_.path(), kTokenId, kTokenSecret};
  FakeVSphereApi vsphere_{tls_.path(), kUser, kPassword, FakeVSphereApi::Generation::kNewer};
  FakeVSphereApi older_{tls_.path(), kUser, kPassword, FakeVSphereApi::Generation::kOlder};
  portal::Config config_;
  portal::Command command_;
  commands::Outcome outcome_;
  RemotePollSettings settings_;
};

TEST_F(RemotePollTest, ProxmoxClusterIsReportedWithEveryNodesGuestsAndSnapshots) {
  const auto out = poll(json::array({proxmoxTarget(7)}));
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "polled 1/1 remote target(s)");

  const auto reports = portal_.reports("vmware_report");
  ASSERT_EQ(reports.size(), 1u);
  const json got = json::parse(reports[0].body);
  const json want = proxmoxReport(7);
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got.value(key, json()), value) << key;
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(reports[0].body, want.dump());

  EXPECT_EQ(proxmox_.requestLines(), (Lines{"GET /api2/json/cluster/resources",
                                            "GET /api2/json/nodes/pve1/qemu/100/snapshot",
                                            "GET /api2/json/nodes/pve2/lxc/200/snapshot"}));
  for (const auto& r : proxmox_.requests()) {
    EXPECT_EQ(r.headers.at("authorization"),
              std::string("PVEAPIToken=") + kTokenId + "=" + kTokenSecret);
    EXPECT_FALSE(r.headers.contains("cookie"));
  }
}

TEST_F(RemotePollTest, ProxmoxWithoutNodeEntryOrListingFallsBackOrFails) {
  proxmox_.setResources(
      json::parse(R"([{"type":"qemu","vmid":"0x65","node":null,"name":"orphan"}])"));
  ASSERT_FALSE(poll(json::array({proxmoxTarget(3, "Lab PVE")})).error);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0],
            json::parse(R"({"platform":"proxmox","node":"Lab PVE","cpu_cores":0,"mem_total_mb":0,
    "mem_used_mb":0,"guests":[{"vmid":101,"name":"orphan","type":"qemu","status":null,"node":null,"cpu":0,
    "mem_mb":0,"disk_gb":0,"uptime_sec":0}],"storage":[],"snapshots":[],"target_id":3})"));
  // No node to ask: no snapshot request.
  EXPECT_EQ(proxmox_.requestLines(), Lines{"GET /api2/json/cluster/resources"});
}

TEST_F(RemotePollTest, EveryProxmoxListingFailureIsRecordedAsAnAuthFailure) {
  struct Case {
    const char* name;
    HypervisorAnswer answer;
  };
  const Case cases[] = {
      {"403", {403, R"({"data":null})"}},
      {"404", {404, ""}},
      {"500", {500, R"({"data":null})"}},
      {"503", {503, "<html>busy</html>"}},
      {"null data", {200, R"({"data":null})"}},
      {"no json", {200, "<html>proxy login</html>"}},
      {"redirect", {302, ""}},
      {"slow", {200, R"({"data":[]})", 1'500}},
  };
  settings_.requestTimeout = std::chrono::milliseconds(400);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    proxmox_.setAnswer("GET", "/api2/json/cluster/resources", cases[i].answer);
    portal_.clearRequestLog();
    const auto out = poll(json::array({proxmoxTarget(static_cast<std::int64_t>(i + 1), "pve")}));
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.output,
              "polled 0/1 remote target(s) | errors: pve: proxmox API unreachable or auth failed");
    ASSERT_EQ(uploads().size(), i + 1);
    EXPECT_EQ(uploads()[i], errorRecord(static_cast<std::int64_t>(i + 1),
                                        "proxmox API unreachable or auth failed", "auth_failed"));
  }
}

TEST_F(RemotePollTest, WrongTokenAndClosedPortAreAuthFailuresToo) {
  json wrong = proxmoxTarget(1, "wrong token");
  wrong["password"] = "not-the-secret";
  json closed = proxmoxTarget(2, "gone");
  closed["port"] = closedTcpPort();
  const auto out = poll(json::array({wrong, closed}));
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.output,
            "polled 0/2 remote target(s) | errors: wrong token: proxmox API unreachable or auth "
            "failed; gone: proxmox "
            "API unreachable or auth failed");
  EXPECT_EQ(
      uploads(),
      (std::vector<json>{errorRecord(1, "proxmox API unreachable or auth failed", "auth_failed"),
                         errorRecord(2, "proxmox API unreachable or auth failed", "auth_failed")}));
}

TEST_F(RemotePollTest, VSphereNewerApiWithABareStringSession) {
  const auto out = poll(json::array({vsphereTarget(9, vsphere_)}));
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.output, "polled 1/1 remote target(s)");
  const auto reports = portal_.reports("vmware_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body, vsphereReport(9).dump());

  EXPECT_EQ(vsphere_.requestLines(),
            (Lines{"POST /api/session", "GET /api/vcenter/host", "GET /api/vcenter/vm",
                   "GET /api/vcenter/datastore", "GET /api/vcenter/vm/vm-42",
                   "GET /api/vcenter/vm/vm-43", "DELETE /api/session"}));
  EXPECT_TRUE(vsphere_.sessionEnded());
  const auto requests = vsphere_.requests();
  const std::string basic = "Basic " + base64::encode(std::string(kUser) + ":" + kPassword);
  EXPECT_EQ(requests[0].headers.at("authorization"), basic);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].headers.at("vmware-api-session-id"), vsphere_.sessionId())
        << requests[i].path;
    EXPECT_FALSE(requests[i].headers.contains("authorization")) << requests[i].path;
  }
}

TEST_F(RemotePollTest, VSphereOlderApiWithAnObjectSessionAndWrappedLists) {
  const auto out = poll(json::array({vsphereTarget(10, older_)}));
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.output, "polled 1/1 remote target(s)");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0], vsphereReport(10));
  EXPECT_EQ(
      older_.requestLines(),
      (Lines{"POST /api/session", "POST /rest/com/vmware/cis/session", "GET /api/vcenter/host",
             "GET /rest/vcenter/host", "GET /api/vcenter/vm", "GET /rest/vcenter/vm",
             "GET /api/vcenter/datastore", "GET /rest/vcenter/datastore",
             "GET /api/vcenter/vm/vm-42", "GET /rest/vcenter/vm/vm-42", "GET /api/vcenter/vm/vm-43",
             "GET /rest/vcenter/vm/vm-43", "DELETE /api/session"}));
}

TEST_F(RemotePollTest, VSphereSessionAnswersThatGiveNoSession) {
  const std::string auth =
      ". Check username + password; a read-only role is enough — ESXi standalone needs the "
      "Administrator privilege on the host root";
  const std::string notAvailable =
      " — REST API not available on this host. ESXi standalone needs 7.0 Update 2 or later, and "
      "the free embedded "
      "ESXi license blocks the API; either upgrade + license, or point the target at a vCenter "
      "that manages it";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, HypervisorAnswer>> answers;  // path -> answer
    std::string error, status;
    std::size_t sessionRequests;
  };
  const std::vector<Case> cases = {
      {"401 at once",
       {{"/api/session", {401, R"({"error_type":"UNAUTHENTICATED"})"}}},
       "vSphere auth rejected (HTTP 401 at /api/session)" + auth,
       "auth_failed",
       1},
      {"403 on the second path",
       {{"/api/session", {404, ""}}, {"/rest/com/vmware/cis/session", {403, "{}"}}},
       "vSphere auth rejected (HTTP 403 at /rest/com/vmware/cis/session)" + auth,
       "auth_failed",
       2},
      {"404 everywhere",
       {{"/api/session", {404, R"({"error_type":"NOT_FOUND"})"}},
        {"/rest/com/vmware/cis/session", {404, ""}},
        {"/api/esx/session", {404, ""}}},
       "no vSphere session — last HTTP 404 at /api/esx/session" + notAvailable +
           R"( · body: {"error_type":"NOT_FOUND"})",
       "unreachable",
       3},
      {"500",
       {{"/api/session", {404, ""}},
        {"/rest/com/vmware/cis/session", {404, ""}},
        {"/api/esx/session", {500, "  internal failure\n"}}},
       "no vSphere session — last HTTP 500 at /api/esx/session — internal server error. Check the "
       "host's hostd.log · "
       "body: internal failure",
       "unreachable",
       3},
      {"503",
       {{"/api/session", {503, std::string(300, 'x')}},
        {"/rest/com/vmware/cis/session", {503, ""}},
        {"/api/esx/session", {503, ""}}},
       "no vSphere session — last HTTP 503 at /api/esx/session — host is up but the REST service "
       "rejected the request. "
       "Check the vCenter/ESXi service status; on ESXi confirm vsphere-client is running · body: " +
           std::string(160, 'x'),
       "unreachable",
       3},
      {"418 and empty identifiers",
       {{"/api/session", {200, R"("")"}},
        {"/rest/com/vmware/cis/session", {200, R"({"value":""})"}},
        {"/api/esx/session", {418, ""}}},
       R"(no vSphere session — last HTTP 418 at /api/esx/session · body: {"value":""})",
       "unreachable",
       3},
  };
  std::int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVSphereApi api{tls_.path(), kUser, kPassword, FakeVSphereApi::Generation::kNewer};
    ASSERT_TRUE(api.start().has_value());
    fillVSphere(api);
    for (const auto& [path, answer] : c.answers) api.setAnswer("POST", path, answer);
    ++id;
    const auto out = poll(json::array({vsphereTarget(id, api, "vc")}));
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.output, "polled 0/1 remote target(s) | errors: vc: " + c.error);
    ASSERT_EQ(uploads().size(), static_cast<std::size_t>(id));
    EXPECT_EQ(uploads().back(), errorRecord(id, c.error, c.status));
    EXPECT_EQ(api.requests().size(), c.sessionRequests) << "no request follows a failed session";
  }
}

TEST_F(RemotePollTest, VSphereTransportFailuresNameTheLastAttempt) {
  settings_.requestTimeout = std::chrono::milliseconds(400);
  json closed = vsphereTarget(1, vsphere_, "closed");
  closed["port"] = closedTcpPort();
  vsphere_.setAnswer("POST", "/api/session", {201, R"("late")", 1'500});
  vsphere_.setAnswer("POST", "/rest/com/vmware/cis/session", {404, ""});
  vsphere_.setAnswer("POST", "/api/esx/session", {404, ""});
  const auto out = poll(json::array({closed, vsphereTarget(2, vsphere_, "slow")}));
  ASSERT_FALSE(out.error);
  const auto docs = uploads();
  ASSERT_EQ(docs.size(), 2u);
  for (const json& d : docs) {
    const std::string error = d["error"];
    EXPECT_TRUE(error.starts_with("vSphere session failed (last attempt /api/esx/session): "))
        << error;
    EXPECT_EQ(d["status"], "unreachable") << error;
  }
  // The slow one: the first attempt timed out, the later 404s do not replace it.
  EXPECT_EQ(
      vsphere_.requestLines(),
      (Lines{"POST /api/session", "POST /rest/com/vmware/cis/session", "POST /api/esx/session"}));
  EXPECT_EQ(out.output.find("polled 0/2 remote target(s) | errors: closed: vSphere session failed"),
            0u)
      << out.output;
}

TEST_F(RemotePollTest, VSphereListAndDetailFailuresOnlyLeaveDataOut) {
  vsphere_.setAnswer("GET", "/api/vcenter/host", {500, ""});
  vsphere_.setAnswer("GET", "/api/vcenter/datastore", {200, "not json"});
  vsphere_.setAnswer("GET", "/api/vcenter/vm/vm-42", {503, ""});
  vsphere_.setAnswer("DELETE", "/api/session", {500, ""});
  const auto out = poll(json::array({vsphereTarget(5, vsphere_, "")}));
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.output, "polled 1/1 remote target(s)");
  const json got = uploads().at(0);
  EXPECT_EQ(got["node"], "127.0.0.1") << "no host list, no label: the host";
  EXPECT_EQ(got["storage"], json::array());
  EXPECT_EQ(got["guests"][0]["disk_gb"], 0);
  EXPECT_EQ(got["guests"][1]["disk_gb"], 20);
  EXPECT_EQ(
      vsphere_.requestLines(),
      (Lines{"POST /api/session", "GET /api/vcenter/host", "GET /rest/vcenter/host",
             "GET /api/vcenter/vm", "GET /api/vcenter/datastore", "GET /rest/vcenter/datastore",
             "GET /api/vcenter/vm/vm-42", "GET /rest/vcenter/vm/vm-42", "GET /api/vcenter/vm/vm-43",
             "DELETE /api/session"}));
}

TEST_F(RemotePollTest, KindIsMatchedExactlyAndEachDocumentStandsAlone) {
  // "Proxmox" is no Proxmox VE target: it is asked for a vSphere session.
  json capital = target(1, "capital", "Proxmox", vsphere_.port(), kUser, kPassword);
  json good = vsphereTarget(2, vsphere_, "good");
  json failing = proxmoxTarget(3, "bad token");
  failing["password"] = "wrong";
  json lost = proxmoxTarget(4, "upload lost");
  // The first upload (capital's report) is refused.
  portal_.injectFault("vmware_report", devportal::Fault{.status = 400});
  const auto out = poll(json::array({capital, good, failing, lost}));
  ASSERT_FALSE(out.error);
  EXPECT_EQ(
      out.output,
      "polled 2/4 remote target(s) | errors: bad token: proxmox API unreachable or auth failed");
  const auto docs = uploads();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0], vsphereReport(2));
  EXPECT_EQ(docs[1], errorRecord(3, "proxmox API unreachable or auth failed", "auth_failed"));
  EXPECT_EQ(docs[2], proxmoxReport(4));
  EXPECT_EQ(vsphere_.requestLines().front(), "POST /api/session");
}

TEST_F(RemotePollTest, CertificatesAreCheckedOnlyWhenVerifyTlsIsOne) {
  json strict = proxmoxTarget(1, "strict");
  strict["verify_tls"] = 1;
  json two = proxmoxTarget(2, "two");
  two["verify_tls"] = 2;
  json vsphereStrict = vsphereTarget(3, vsphere_, "vc strict");
  vsphereStrict["verify_tls"] = 1;
  const auto out = poll(json::array({strict, two, vsphereStrict}));
  ASSERT_FALSE(out.error);
  const auto docs = uploads();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0], errorRecord(1, "proxmox API unreachable or auth failed", "auth_failed"));
  EXPECT_EQ(docs[1], proxmoxReport(2));
  EXPECT_TRUE(docs[2]["error"].get<std::string>().starts_with(
      "vSphere session failed (last attempt /api/esx/session): "))
      << docs[2];
  EXPECT_TRUE(vsphere_.requests().empty()) << "no request passed the handshake";

  // Trusting the CA, the same strict target passes.
  kovo::testing::ScopedEnv trust("SSL_CERT_FILE", proxmox_.caCertPath().string());
  poll(json::array({strict}));
  EXPECT_EQ(uploads().back(), proxmoxReport(1));
}

TEST_F(RemotePollTest, RedirectsAreNotFollowedWithTheCredentials) {
  FakeProxmoxApi elsewhere{tls_.path(), kTokenId, kTokenSecret};
  ASSERT_TRUE(elsewhere.start().has_value());
  elsewhere.setResources(proxmoxResources());
  proxmox_.setAnswer(
      "GET", "/api2/json/cluster/resources",
      {302, "", 0,
       "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/api2/json/cluster/resources"});
  const auto out = poll(json::array({proxmoxTarget(1)}));
  ASSERT_FALSE(out.error);
  EXPECT_EQ(uploads().at(0),
            errorRecord(1, "proxmox API unreachable or auth failed", "auth_failed"));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(RemotePollTest, HostsAndPortsThatWouldBendTheUrlAreRefused) {
  const auto out = poll(json::array(
      {target(1, "path", "proxmox", 8006, kTokenId, kTokenSecret, 0, "127.0.0.1/evil?x="),
       target(2, "user", "vmware", 443, kUser, kPassword, 0, "me@127.0.0.1"),
       target(3, "port", "vmware", 70000, kUser, kPassword)}));
  ASSERT_FALSE(out.error);
  EXPECT_EQ(uploads(), (std::vector<json>{
                           errorRecord(1, R"(invalid target host "127.0.0.1/evil?x=")", "error"),
                           errorRecord(2, R"(invalid target host "[redacted]@127.0.0.1")", "error"),
                           errorRecord(3, "invalid target port 70000", "error")}));
}

TEST_F(RemotePollTest, CredentialsAppearNowhere) {
  json wrongVsphere = vsphereTarget(2, vsphere_, "vc");
  wrongVsphere["password"] = "Wrong-Passw0rd-Zeta";
  json closed = vsphereTarget(3, vsphere_, "closed");
  closed["port"] = closedTcpPort();
  poll(json::array({proxmoxTarget(1), wrongVsphere, closed, vsphereTarget(4, vsphere_)}));
  const std::string shown = everythingShown();
  ASSERT_FALSE(shown.empty());
  for (const std::string secret :
       {std::string(kTokenSecret), std::string(kPassword), std::string("Wrong-Passw0rd-Zeta"),
        base64::encode(std::string(kUser) + ":" + kPassword), vsphere_.sessionId()}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  }
}

TEST_F(RemotePollTest, TargetListFailures) {
  struct Case {
    const char* name;
    devportal::Fault fault;
    std::string error;
    int exitCode;
  };
  const Case cases[] = {
      {"401 envelope without data",
       {.status = 401},
       "fetch vmware targets: HTTP 401 Unauthorized",
       -1},
      {"500 page",
       {.status = 500, .rawBody = "<html>oops</html>"},
       "fetch vmware targets: HTTP 500 Internal Server Error",
       -1},
      {"200 page", {.rawBody = "<html>maintenance</html>"}, "parse vmware targets", 1},
      {"dropped", {.dropConnection = true}, "fetch vmware targets: ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.injectFault("vmware_targets", c.fault);
    const auto out = poll(json::array({proxmoxTarget(1)}));
    ASSERT_TRUE(out.error.has_value());
    EXPECT_TRUE(out.error->message().starts_with(c.error)) << out.error->message();
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_EQ(out.output, "");
  }
  EXPECT_TRUE(proxmox_.requests().empty());
  EXPECT_TRUE(uploads().empty());

  const auto none = poll(json::array());
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.output, "no VMware targets assigned to this probe");
  EXPECT_TRUE(uploads().empty());
  const auto log = portal_.requestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().method, "GET");
  EXPECT_EQ(log.back().file, "msp-virtualization.php");
  EXPECT_EQ(log.back().query, "action=vmware_targets&agent_key=" + config_.AgentKey);
  EXPECT_TRUE(log.back().secretValid);
}

}  // namespace
}  // namespace kovo::virtualization
