// The local Proxmox scan: each tool's output read on its own, and the scan
// run against faketool stand-ins for pvesh, qm, pct, pveversion and pvecm
// (alone on PATH) with every command line asserted.
#include "virtualization/proxmox_local.h"

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "proxmox_outputs.h"

namespace kovo::virtualization {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;
using Args = std::vector<std::string>;

TEST(ProxmoxOutputTest, ClusterResourcesDecodeWholeOrNotAtAll) {
  const auto all = parseClusterResources(samples::kClusterResources);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].type, "node");
  EXPECT_EQ(all[0].node, "PVE1");
  EXPECT_EQ(all[0].maxcpu, 16);
  EXPECT_EQ(all[0].maxmem, 67343585280);
  EXPECT_EQ(all[2].vmid, 100);
  EXPECT_EQ(all[2].name, "web01");
  EXPECT_EQ(all[2].uptime, 86400);
  EXPECT_EQ(all[5].storage, "local-lvm");
  EXPECT_EQ(all[5].maxdisk, 107374182400);
  EXPECT_EQ(all[5].disk, 21474836480);

  EXPECT_TRUE(parseClusterResources("null").empty());
  for (const char* bad : {samples::kNoQuorum, "", R"([{"vmid":"100"}])", R"([{"maxmem":1.5}])",
                          R"([3])", R"({"data":[]})", "Warning: something\n[]"}) {
    EXPECT_TRUE(parseClusterResources(bad).empty()) << bad;
  }
}

TEST(ProxmoxOutputTest, NodeQueriesAndSnapshots) {
  const auto status = parseNodeStatus(samples::kNodeStatus);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->cpus, 16);
  EXPECT_EQ(status->memTotal, 67343585280);
  EXPECT_EQ(status->memUsed, 9337647104);
  EXPECT_FALSE(parseNodeStatus(R"({"cpuinfo":{"cpus":"16"}})").has_value());
  EXPECT_FALSE(parseNodeStatus("[]").has_value());

  const auto storage = parseNodeStorage(samples::kNodeStorage);
  ASSERT_TRUE(storage.has_value());
  ASSERT_EQ(storage->size(), 2u);
  EXPECT_EQ((*storage)[0].storage, "local");
  EXPECT_EQ((*storage)[0].type, "dir");
  EXPECT_EQ((*storage)[1].total, 107374182400);
  EXPECT_FALSE(parseNodeStorage("{}").has_value());

  const auto snaps = parseSnapshots(samples::kSnapshots100);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].name, "before-upgrade");
  EXPECT_EQ(snaps[0].snaptime, 1717171717);
  EXPECT_EQ(snaps[1].name, "current");
  EXPECT_TRUE(parseSnapshots("no such VM").empty());
}

TEST(ProxmoxOutputTest, QmAndPctListsSkipHeadingsAndOddLines) {
  EXPECT_EQ(json(parseQmList(samples::kQmList, "pve1")), json::parse(R"([
    {"vmid":100,"name":"web01","type":"qemu","status":"running","node":"pve1","cpu":0,"mem_mb":4096,"disk_gb":32,"uptime_sec":0},
    {"vmid":101,"name":"build","type":"qemu","status":"stopped","node":"pve1","cpu":0,"mem_mb":2048,"disk_gb":64,"uptime_sec":0}
  ])"));
  EXPECT_EQ(json(parseQmList("  102 short stopped\n  103 x running many 1e2\n", "n")),
            json::parse(R"([
    {"vmid":102,"name":"short","type":"qemu","status":"stopped","node":"n","cpu":0,"mem_mb":0,"disk_gb":0,"uptime_sec":0},
    {"vmid":103,"name":"x","type":"qemu","status":"running","node":"n","cpu":0,"mem_mb":0,"disk_gb":100,"uptime_sec":0}
  ])"));
  EXPECT_EQ(json(parsePctList(samples::kPctList, "pve1")), json::parse(R"([
    {"vmid":105,"name":"dns","type":"lxc","status":"running","node":"pve1","cpu":0,"mem_mb":0,"disk_gb":0,"uptime_sec":0},
    {"vmid":106,"name":"mail-relay","type":"lxc","status":"stopped","node":"pve1","cpu":0,"mem_mb":0,"disk_gb":0,"uptime_sec":0},
    {"vmid":107,"name":"","type":"lxc","status":"running","node":"pve1","cpu":0,"mem_mb":0,"disk_gb":0,"uptime_sec":0}
  ])"));
  EXPECT_TRUE(parseQmList("  \n", "n").empty());
  EXPECT_TRUE(parsePctList("", "n").empty());
}

TEST(ProxmoxOutputTest, ClusterStatusReadsPaddedColumns) {
  struct Case {
    const char* output;
    std::optional<bool> quorate;
    std::optional<std::string> cluster;
  };
  const Case cases[] = {
      {samples::kPvecmStatus, true, "homelab"},
      {"Quorate: Yes\n", true, std::nullopt},
      {"quorate:\tYES\n", true, std::nullopt},
      {"Quorate:          No\nName: a\nName:   b  \n", false, "b"},
      {"Activity blocked\nQuorate: No\n", false, std::nullopt},
      {"Cannot initialize CMAP service\n", false, std::nullopt},
      {"  name: lower case is not the label\n", false, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ClusterStatus s = parseClusterStatus(c.output);
    EXPECT_EQ(s.quorate, c.quorate) << c.output;
    EXPECT_EQ(s.cluster, c.cluster) << c.output;
  }
}

TEST(ProxmoxOutputTest, NodeNameIsTheFirstLabel) {
  EXPECT_EQ(localNodeName("pve1.example.com"), "pve1");
  EXPECT_EQ(localNodeName("pve1"), "pve1");
  EXPECT_EQ(localNodeName(".hidden.local"), ".hidden.local");
  EXPECT_EQ(localNodeName(""), "");
}

Args pvesh(const std::string& path) { return {"get", path, "--output-format", "json"}; }

class ProxmoxScanTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_.install({"pvesh", "qm", "pct", "pveversion", "pvecm"}); }

  void answer(const std::string& tool, const Args& args, const std::string& out, int exit = 0) {
    tools_.rule({{"tool", tool}, {"args", args}, {"stdout", out}, {"exit", exit}});
  }

  std::vector<std::pair<std::string, Args>> calls() const {
    std::vector<std::pair<std::string, Args>> out;
    for (const auto& c : tools_.calls()) out.emplace_back(c.tool, c.args);
    return out;
  }

  FakeTools tools_{FakeTools::PathMode::kOnly};
};

TEST_F(ProxmoxScanTest, ClusterListingGivesThisNodesGuestsStorageAndSnapshots) {
  answer("pvesh", pvesh("/cluster/resources"), samples::kClusterResources);
  answer("pvesh", pvesh("/nodes/pve1/qemu/100/snapshot"), samples::kSnapshots100);
  answer("pvesh", pvesh("/nodes/PVE1/lxc/105/snapshot"), samples::kSnapshotsOnlyCurrent);
  answer("pveversion", {}, samples::kPveversion);
  answer("pvecm", {"status"}, samples::kPvecmStatus);
  ASSERT_TRUE(hasProxmox());

  const LocalScan scan = scanLocalProxmox("pve1");
  EXPECT_FALSE(scan.localFallback);
  EXPECT_EQ(scan.report, json::parse(R"json({
    "platform":"proxmox","node":"pve1","cpu_cores":16,"mem_total_mb":64223,"mem_used_mb":8905,
    "version":"pve-manager/8.2.4/faa83925c9641325 (running kernel: 6.8.8-2-pve)",
    "quorate":true,"cluster":"homelab",
    "guests":[
      {"vmid":100,"name":"web01","type":"qemu","status":"running","node":"pve1","cpu":4,"mem_mb":4096,"disk_gb":32,"uptime_sec":86400},
      {"vmid":105,"name":"dns","type":"lxc","status":"stopped","node":"PVE1","cpu":2,"mem_mb":1024,"disk_gb":8,"uptime_sec":0}],
    "storage":[{"name":"local-lvm","type":"","total_gb":100,"used_gb":20}],
    "snapshots":[{"vmid":100,"vmname":"web01","name":"before-upgrade","created_ts":1717171717}]
  })json"));
  EXPECT_EQ(calls(), (std::vector<std::pair<std::string, Args>>{
                         {"pvesh", pvesh("/cluster/resources")},
                         {"pveversion", {}},
                         {"pvecm", {"status"}},
                         {"pvesh", pvesh("/nodes/pve1/qemu/100/snapshot")},
                         {"pvesh", pvesh("/nodes/PVE1/lxc/105/snapshot")},
                     }));
}

TEST_F(ProxmoxScanTest, WithoutQuorumTheLocalListsAndNodeQueriesStandIn) {
  answer("pvesh", pvesh("/cluster/resources"), samples::kNoQuorum, 255);
  answer("qm", {"list"}, samples::kQmList);
  answer("pct", {"list"}, "VMID       Status     Lock         Name\n");
  answer("pvesh", pvesh("/nodes/pve1/status"), samples::kNodeStatus);
  answer("pvesh", pvesh("/nodes/pve1/storage"), samples::kNodeStorage);
  answer("pvesh", pvesh("/nodes/pve1/qemu/100/snapshot"), samples::kSnapshots100);
  answer("pvesh", pvesh("/nodes/pve1/qemu/101/snapshot"), "", 2);
  answer("pveversion", {}, "  \n");
  answer("pvecm", {"status"}, "Quorate:          No\n");

  const LocalScan scan = scanLocalProxmox("pve1");
  EXPECT_TRUE(scan.localFallback);
  EXPECT_EQ(scan.report, json::parse(R"({
    "platform":"proxmox","node":"pve1","cpu_cores":16,"mem_total_mb":64223,"mem_used_mb":8905,"quorate":false,
    "guests":[
      {"vmid":100,"name":"web01","type":"qemu","status":"running","node":"pve1","cpu":0,"mem_mb":4096,"disk_gb":32,"uptime_sec":0},
      {"vmid":101,"name":"build","type":"qemu","status":"stopped","node":"pve1","cpu":0,"mem_mb":2048,"disk_gb":64,"uptime_sec":0}],
    "storage":[{"name":"local","type":"dir","total_gb":93,"used_gb":10},
               {"name":"local-lvm","type":"lvmthin","total_gb":100,"used_gb":0}],
    "snapshots":[{"vmid":100,"vmname":"web01","name":"before-upgrade","created_ts":1717171717}]
  })"));
  EXPECT_EQ(calls(), (std::vector<std::pair<std::string, Args>>{
                         {"pvesh", pvesh("/cluster/resources")},
                         {"qm", {"list"}},
                         {"pct", {"list"}},
                         {"pvesh", pvesh("/nodes/pve1/status")},
                         {"pvesh", pvesh("/nodes/pve1/storage")},
                         {"pveversion", {}},
                         {"pvecm", {"status"}},
                         {"pvesh", pvesh("/nodes/pve1/qemu/100/snapshot")},
                         {"pvesh", pvesh("/nodes/pve1/qemu/101/snapshot")},
                     }));
}

TEST_F(ProxmoxScanTest, NothingFoundLeavesEmptyListsAndRunsNoNodeQuery) {
  // No rule answers: every tool fails (faketool exits 99).
  const LocalScan scan = scanLocalProxmox("pve1");
  EXPECT_FALSE(scan.localFallback);
  EXPECT_EQ(scan.report,
            json::parse(
                R"({"platform":"proxmox","node":"pve1","guests":[],"storage":[],"snapshots":[]})"));
  EXPECT_EQ(calls(), (std::vector<std::pair<std::string, Args>>{
                         {"pvesh", pvesh("/cluster/resources")},
                         {"qm", {"list"}},
                         {"pct", {"list"}},
                         {"pveversion", {}},
                         {"pvecm", {"status"}},
                     }));
}

TEST(ProxmoxHostTest, WithoutPveshThisIsNoProxmoxHost) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"qm", "pct"});
  EXPECT_FALSE(hasProxmox());
}

}  // namespace
}  // namespace kovo::virtualization
