// vmware_poll through the built agent (and the Windows agent under wine,
// whose requests go through WinHTTP): targets from the development portal,
// hypervisors played by the HTTPS stand-ins of the Proxmox VE API and the
// vSphere Automation REST API on loopback, one document per target.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "hypervisor_fakes.h"

namespace kovo::testing {
namespace {

using devportal::FakeProxmoxApi;
using devportal::FakeVSphereApi;
using nlohmann::json;

constexpr const char* kTokenId = "probe@pve!inventory";
constexpr const char* kTokenSecret = "0f7d21c9-wine-token-secret";
constexpr const char* kUser = "svc@vsphere.local";
constexpr const char* kPassword = "Wine-Vsphere-Passw0rd";

class VirtualizationAgentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ASSERT_TRUE(proxmox_.start().has_value());
    ASSERT_TRUE(vsphere_.start().has_value());
    proxmox_.setResources(json::parse(R"([
      {"type":"node","node":"pve1","maxcpu":8,"maxmem":17179869184,"mem":8589934592},
      {"type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running","maxcpu":2,"maxmem":2147483648,
       "maxdisk":34359738368,"uptime":60},
      {"type":"storage","storage":"local","node":"pve1","maxdisk":107374182400,"disk":10737418240}])"));
    proxmox_.setSnapshots(
        "pve1", "qemu", 100,
        json::parse(R"([{"name":"daily","snaptime":1718000000},{"name":"current"}])"));
    vsphere_.setHosts(json::parse(R"([{"host":"host-1","name":"esx01"}])"));
    vsphere_.setVms(json::parse(
        R"([{"vm":"vm-5","name":"app","power_state":"POWERED_ON","cpu_count":4,"memory_size_MiB":8192}])"));
    vsphere_.setDatastores(json::parse(
        R"([{"name":"ds1","type":"VMFS","capacity":214748364800,"free_space":107374182400}])"));
    vsphere_.setDisks("vm-5", {42949672960});
  }

  json target(std::int64_t id, const std::string& label, const std::string& kind, int port,
              const std::string& user, const std::string& password) const {
    return {{"id", id},     {"label", label},   {"kind", kind},         {"host", "127.0.0.1"},
            {"port", port}, {"username", user}, {"password", password}, {"verify_tls", 0}};
  }

  TempDir tls_;
  FakeProxmoxApi proxmox_{tls_.path(), kTokenId, kTokenSecret};
  FakeVSphereApi vsphere_{tls_.path(), kUser, kPassword, FakeVSphereApi::Generation::kNewer};
};

TEST_P(VirtualizationAgentTest, VmwarePollReportsEachTargetAndItsFailures) {
  const std::string key = enrollAgent();
  portal_->setFetchData(
      "vmware_targets",
      json::array({target(1, "pve", "proxmox", proxmox_.port(), kTokenId, kTokenSecret),
                   target(2, "pve bad", "proxmox", proxmox_.port(), kTokenId, "wrong"),
                   target(3, "vc", "vmware", vsphere_.port(), kUser, kPassword),
                   target(4, "vc bad", "vmware", vsphere_.port(), kUser, "wrong")}));
  const auto command = portal_->queueCommand(key, "vmware_poll", "").value();
  const auto r = agent({"once"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;

  const std::string authText =
      "vSphere auth rejected (HTTP 401 at /api/session). Check username + password; a read-only "
      "role is enough — "
      "ESXi standalone needs the Administrator privilege on the host root";
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].commandId, command.id);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_EQ(results[0].exitCode, 0);
  EXPECT_EQ(results[0].result,
            "polled 2/4 remote target(s) | errors: pve bad: proxmox API unreachable or auth "
            "failed; vc bad: " +
                authText);

  const auto reports = portal_->reports("vmware_report");
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(
      reports[0].body,
      R"({"cpu_cores":8,"guests":[{"cpu":2,"disk_gb":32,"mem_mb":2048,"name":"web01","node":"pve1",)"
      R"("status":"running","type":"qemu","uptime_sec":60,"vmid":100}],"mem_total_mb":16384,"mem_used_mb":8192,)"
      R"("node":"pve1","platform":"proxmox","snapshots":[{"created_ts":1718000000,"name":"daily","vmid":100,)"
      R"("vmname":"web01"}],"storage":[{"name":"local","total_gb":100,"type":"","used_gb":10}],"target_id":1})");
  EXPECT_EQ(
      reports[1].body,
      R"({"error":"proxmox API unreachable or auth failed","status":"auth_failed","target_id":2})");
  EXPECT_EQ(
      reports[2].body,
      R"({"guests":[{"cpu":4,"disk_gb":40,"mem_mb":8192,"name":"app","status":"running","type":"vm"}],)"
      R"("node":"esx01","platform":"vmware","snapshots":[],"storage":[{"name":"ds1","total_gb":200,)"
      R"("type":"VMFS","used_gb":100}],"target_id":3})");
  EXPECT_EQ(json::parse(reports[3].body),
            (json{{"error", authText}, {"status", "auth_failed"}, {"target_id", 4}}));
  EXPECT_TRUE(vsphere_.sessionEnded());

  // What the agent wrote and sent to the portal holds no credential.
  std::string shown = r.errorOutput + r.output + results[0].result;
  for (const auto& rep : reports) shown += rep.body;
  for (const char* secret : {kTokenSecret, kPassword})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

TEST_P(VirtualizationAgentTest, VmwarePollOfAnUnreachableVSphereNamesTheSessionFailure) {
  const std::string key = enrollAgent();
  // A port that no longer listens.
  FakeVSphereApi gone{tls_.path(), kUser, kPassword, FakeVSphereApi::Generation::kNewer};
  ASSERT_TRUE(gone.start().has_value());
  const int port = gone.port();
  gone.stop();
  portal_->setFetchData("vmware_targets",
                        json::array({target(7, "vc gone", "vmware", port, kUser, kPassword)}));
  portal_->queueCommand(key, "vmware_poll", "").value();
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  const auto reports = portal_->reports("vmware_report");
  ASSERT_EQ(reports.size(), 1u);
  const json doc = parseJson(reports[0].body).value_or(json());
  EXPECT_EQ(doc.value("status", ""), "unreachable") << reports[0].body;
  EXPECT_TRUE(doc.value("error", "")
                  .starts_with("vSphere session failed (last attempt /api/esx/session): "))
      << reports[0].body;
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].result.starts_with(
      "polled 0/1 remote target(s) | errors: vc gone: vSphere session failed"))
      << results[0].result;
}

INSTANTIATE_TEST_SUITE_P(Agents, VirtualizationAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
