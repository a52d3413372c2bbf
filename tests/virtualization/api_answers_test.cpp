// The hypervisor answers the polls read, from captured-style documents.
#include "virtualization/api_answers.h"

#include <gtest/gtest.h>

namespace kovo::virtualization {
namespace {

using nlohmann::json;

constexpr std::int64_t kGiB = 1'073'741'824;
constexpr std::int64_t kMiB = 1'048'576;

TEST(ProxmoxAnswerTest, DataListOfObjectsOrNothing) {
  const auto list = proxmoxDataList(R"({"data":[{"type":"node"},null]})");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<json>{{{"type", "node"}}, json::object()}));
  ASSERT_TRUE(proxmoxDataList(R"({"data":[]})").has_value());
  for (const char* none : {R"({"data":null})", R"({})", R"({"data":{}})", R"({"data":[1]})",
                           R"([])", "<html>401</html>", ""}) {
    EXPECT_FALSE(proxmoxDataList(none).has_value()) << none;
  }
}

TEST(ProxmoxAnswerTest, ClusterWalkKeepsEveryNodeAndTheFirstNodeEntry) {
  const json resources = json::parse(R"([
    {"id":"node/pve1","type":"node","node":"pve1","maxcpu":16,"maxmem":68719476736,"mem":17179869184,"status":"online"},
    {"id":"node/pve2","type":"node","node":"pve2","maxcpu":8,"maxmem":34359738368,"mem":1073741824},
    {"id":"qemu/100","type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running","maxcpu":4,
     "maxmem":8589934592,"maxdisk":68719476736,"uptime":86400},
    {"id":"lxc/201","type":"lxc","vmid":"201","node":"pve2","status":"stopped","maxcpu":1.0,"maxmem":536870912,
     "maxdisk":8589934592.7,"uptime":0},
    {"id":"storage/pve1/local","type":"storage","storage":"local","node":"pve1","maxdisk":107374182400,"disk":53687091200},
    {"id":"storage/pve2/local","type":"storage","storage":"local","node":"pve2","maxdisk":"0x80000000","disk":null},
    {"id":"sdn/pve1/localnetwork","type":"sdn","node":"pve1"},
    {"id":"pool/x","type":"pool"}
  ])");
  const ProxmoxCluster c = proxmoxClusterFromResources(resources.get<std::vector<json>>());
  EXPECT_EQ(c.nodeName, "pve1");
  EXPECT_EQ(c.cpuCores, 16);
  EXPECT_EQ(c.memTotalMb, 65536);
  EXPECT_EQ(c.memUsedMb, 16384);
  EXPECT_EQ(c.guests, json::parse(R"([
    {"vmid":100,"name":"web01","type":"qemu","status":"running","node":"pve1","cpu":4,"mem_mb":8192,"disk_gb":64,
     "uptime_sec":86400},
    {"vmid":201,"name":null,"type":"lxc","status":"stopped","node":"pve2","cpu":1,"mem_mb":512,"disk_gb":8,
     "uptime_sec":0}
  ])"));
  EXPECT_EQ(c.storage, json::parse(R"([
    {"name":"local","type":"","total_gb":100,"used_gb":50},
    {"name":"local","type":"","total_gb":2,"used_gb":0}
  ])"));

  // A node entry without a name gives no name, and a later one may.
  const ProxmoxCluster unnamed = proxmoxClusterFromResources(
      {{{"type", "node"}, {"maxcpu", 2}}, {{"type", "node"}, {"node", "pve9"}, {"maxcpu", 4}}});
  EXPECT_EQ(unnamed.nodeName, "pve9");
  EXPECT_EQ(unnamed.cpuCores, 4);
}

TEST(ProxmoxAnswerTest, SnapshotsLeaveOutCurrentAndNameless) {
  const json guest = {{"vmid", 100}, {"name", "web01"}, {"node", "pve1"}, {"type", "qemu"}};
  const auto entries = json::parse(R"([
    {"name":"before-upgrade","snaptime":1717171717,"description":"x"},
    {"name":"current","running":1,"digest":"abc"},
    {"snaptime":5},
    {"name":"weekly","snaptime":"1717000000"}
  ])")
                           .get<std::vector<json>>();
  EXPECT_EQ(json(proxmoxSnapshots(guest, entries)), json::parse(R"([
    {"vmid":100,"vmname":"web01","name":"before-upgrade","created_ts":1717171717},
    {"vmid":100,"vmname":"web01","name":"weekly","created_ts":1717000000}
  ])"));
  EXPECT_TRUE(proxmoxSnapshots(guest, {{{"name", "current"}}}).empty());
}

TEST(VSphereAnswerTest, SessionIdentifierFromEitherAnswerShape) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("b00db39f2ad1")", "b00db39f2ad1"},
      {"\"b00db39f2ad1\"\n", "b00db39f2ad1"},
      {R"({"value":"5ec7b2a1"})", "5ec7b2a1"},
      {R"({"value":""})", ""},
      {R"({"value":7})", ""},
      {R"({"type":"x"})", ""},
      {"null", ""},
      {"[]", ""},
      {"plain-token", "plain-token"},
      {"\"\"unquoted-twice\"\"", "unquoted-twice"},
      {"", ""},
      {R"("abc\r\nX-Evil: 1")", ""},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(vsphereSessionId(body), want) << body;
}

TEST(VSphereAnswerTest, ListsAndDetailsBareOrWrapped) {
  EXPECT_EQ(vsphereList(R"([{"vm":"vm-1"},null])"),
            (std::vector<json>{{{"vm", "vm-1"}}, json::object()}));
  EXPECT_EQ(vsphereList(R"({"value":[{"vm":"vm-2"}]})"), (std::vector<json>{{{"vm", "vm-2"}}}));
  EXPECT_EQ(vsphereList("[]"), std::vector<json>{});
  for (const char* none :
       {"null", R"({"value":null})", R"({"value":{}})", R"([1,2])", "{}", "<html>", ""}) {
    EXPECT_FALSE(vsphereList(none).has_value()) << none;
  }
  EXPECT_EQ(vsphereDetail(R"({"value":{"name":"db"}})"), json({{"name", "db"}}));
  EXPECT_EQ(vsphereDetail(R"({"name":"db","value":3})"), json({{"name", "db"}, {"value", 3}}));
  EXPECT_FALSE(vsphereDetail("[]").has_value());
  EXPECT_FALSE(vsphereDetail("oops").has_value());
}

TEST(VSphereAnswerTest, DiskCapacitiesAddUpInEveryForm) {
  const auto bytes = [](const char* detail) { return vsphereDiskBytes(json::parse(detail)); };
  EXPECT_EQ(
      bytes(
          R"({"disks":{"2000":{"capacity":42949672960},"2001":{"capacity":"21474836480"},"x":5}})"),
      60 * kGiB);
  EXPECT_EQ(bytes(R"({"disks":[{"capacity":1073741824},7,{"label":"no size"}]})"), kGiB);
  EXPECT_EQ(bytes(R"({"disks":[{"key":"2000","value":{"capacity":2147483648}}]})"), 2 * kGiB);
  EXPECT_EQ(bytes(R"({"disks":"none"})"), 0);
  EXPECT_EQ(bytes(R"({"name":"x"})"), 0);
  EXPECT_EQ(
      bytes(R"({"disks":[{"capacity":9223372036854775807},{"capacity":9223372036854775807}]})"),
      std::numeric_limits<std::int64_t>::max());
}

TEST(VSphereAnswerTest, GuestAndStorageObjects) {
  struct Power {
    json state;
    const char* status;
  };
  for (const Power& p : {Power{"POWERED_ON", "running"}, Power{"powered_on", "running"},
                         Power{"SUSPENDED", "stopped"}, Power{"POWERED_OFF", "stopped"},
                         Power{nullptr, "stopped"}}) {
    const json vm = {{"vm", "vm-7"},
                     {"name", "db"},
                     {"power_state", p.state},
                     {"cpu_count", 2},
                     {"memory_size_MiB", 4096}};
    EXPECT_EQ(vsphereGuest(vm, std::nullopt)["status"], p.status) << p.state.dump();
  }
  const json vm = {{"vm", "vm-7"},
                   {"name", "db"},
                   {"power_state", "POWERED_ON"},
                   {"cpu_count", 2},
                   {"memory_size_MiB", 4096.0}};
  EXPECT_EQ(
      vsphereGuest(vm, json{{"disks", {{"2000", {{"capacity", 3 * kGiB + kMiB}}}}}}),
      json::parse(
          R"({"name":"db","type":"vm","status":"running","cpu":2,"mem_mb":4096,"disk_gb":3})"));
  EXPECT_EQ(vsphereGuest({{"identifier", "vm-9"}}, std::nullopt),
            json::parse(
                R"({"name":null,"type":"vm","status":"stopped","cpu":0,"mem_mb":0,"disk_gb":0})"));
  EXPECT_EQ(vsphereVmId({{"vm", "vm-1"}, {"identifier", "vm-2"}}), "vm-1");
  EXPECT_EQ(vsphereVmId({{"vm", ""}, {"identifier", "vm-2"}}), "vm-2");
  EXPECT_EQ(vsphereVmId({{"vm", 5}}), "");

  EXPECT_EQ(vsphereStorage({{"name", "ds1"},
                            {"type", "VMFS"},
                            {"capacity", 500 * kGiB},
                            {"free_space", 120 * kGiB}}),
            json::parse(R"({"name":"ds1","type":"VMFS","total_gb":500,"used_gb":380})"));
  // More free space than capacity (thin provisioning reports) is no negative use.
  EXPECT_EQ(vsphereStorage({{"name", "nfs"}, {"capacity", 10 * kGiB}, {"free_space", 12 * kGiB}}),
            json::parse(R"({"name":"nfs","type":null,"total_gb":10,"used_gb":0})"));
}

}  // namespace
}  // namespace kovo::virtualization
