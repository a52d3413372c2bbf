// The readers of the MikroTik, SonicWall and UniFi answers: the RouterOS
// duration, what each answer fills in a sample, the SonicOS tree counters
// and the connection counter that never builds the list.
#include <gtest/gtest.h>

#include <limits>

#include "netdevices/mikrotik.h"
#include "netdevices/poll.h"
#include "netdevices/sonicwall.h"
#include "netdevices/unifi.h"

namespace kovo::netdevices {
namespace {

using nlohmann::json;
using portal::NetworkDeviceSample;

TEST(MikroTikDurationTest, DigitRunsCountByTheirUnitLetter) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"1w2d3h4m5s", 604'800 + 2 * 86'400 + 3 * 3'600 + 4 * 60 + 5},
      {"3d04:05:06", 3 * 86'400},  // runs ended by colons count nothing
      {"2w", 2 * 604'800},
      {"45s", 45},
      {"", 0},
      {"12", 0},                 // trailing digits are dropped
      {"5x3s", 3},               // an unknown unit drops its number
      {"s", 0},                  // a unit without digits
      {"00007m", 420},
      {"99999999999999999999s1s", 1},   // a run past 64 bits reads as 0
      {"9223372036854775807w", max},     // the product stops at the largest value
      {"9223372036854775807s9223372036854775807s", max},
      {"1W", 0},                 // unit letters are lower case
      {"١s", 0},                 // only ASCII digits
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mikrotikDurationSec(text), want) << text;
}

TEST(MikroTikReadersTest, ResourceGivesCpuMemoryAndUptime) {
  struct Case {
    const char* resource;
    std::optional<std::int64_t> cpu, mem, uptime;
  };
  const Case cases[] = {
      // RouterOS sends numbers as texts: 1 GiB total, 768 MiB free.
      {R"({"cpu-load":"7","total-memory":"1073741824","free-memory":"805306368","uptime":"1d2h"})", 7, 25,
       93'600},
      {R"({"cpu-load":0,"total-memory":0,"free-memory":0,"uptime":""})", 0, {}, {}},
      {R"({"cpu-load":99.9,"total-memory":"300","free-memory":"1"})", 99, 99, {}},
      {R"({"cpu-load":"nan","total-memory":"inf","free-memory":"1","uptime":5})", {}, {}, {}},
      {R"({"cpu-load":1e300,"total-memory":"1e308","free-memory":"-1e308"})", {}, {}, {}},
      {R"({"cpu-load":null,"total-memory":"2048"})", {}, {}, {}},
      {R"({"uptime":"0s"})", {}, {}, {}},
  };
  for (const Case& c : cases) {
    NetworkDeviceSample s;
    readMikroTikResource(json::parse(c.resource), s);
    EXPECT_EQ(s.CPUPct, c.cpu) << c.resource;
    EXPECT_EQ(s.MemPct, c.mem) << c.resource;
    EXPECT_EQ(s.UptimeSec, c.uptime) << c.resource;
  }
}

TEST(MikroTikReadersTest, InterfacesAndPeersAreCountedByTheirTexts) {
  NetworkDeviceSample s;
  readMikroTikInterfaces(json::parse(R"([{"running":"true"},{"running":"false"},{"running":true},
                                         {"running":"TRUE"},"ether9",null])"),
                         s);
  EXPECT_EQ(s.InterfacesUp, 2);
  EXPECT_EQ(s.InterfacesTotal, 4);

  NetworkDeviceSample none;
  readMikroTikInterfaces(json::array(), none);
  EXPECT_FALSE(none.InterfacesUp.has_value());
  EXPECT_FALSE(none.InterfacesTotal.has_value());

  NetworkDeviceSample peers;
  readMikroTikPeers(json::parse(R"([{"state":"Established"},{"state":"not established yet"},
                                    {"state":"connecting"},{"state":1},"peer"])"),
                    peers);
  EXPECT_EQ(peers.VPNTunnelsUp, 2);
  EXPECT_EQ(peers.VPNTunnelsTotal, 5);  // every element counts toward the total

  NetworkDeviceSample empty;
  readMikroTikPeers(json::array(), empty);
  EXPECT_EQ(empty.VPNTunnelsUp, 0);
  EXPECT_EQ(empty.VPNTunnelsTotal, 0);
}

TEST(MikroTikReadersTest, ConnectionListsAreCountedWithoutBuildingThem) {
  EXPECT_EQ(countListElements("[]").value(), 0);
  EXPECT_EQ(countListElements(R"([{"a":[1,2,{"b":[]}]},2,"x",null,[3,4]])").value(), 5);
  std::string big = "[";
  for (int i = 0; i < 200'000; ++i) big += (i == 0 ? "" : ",") + std::string(R"({".id":"*1","protocol":"tcp"})");
  big += "]";
  EXPECT_EQ(countListElements(big).value(), 200'000);
  for (std::string_view bad : {"", "{}", "3", "\"list\"", "[1,2", "[1,]", "<html>", "[1] [2]"})
    EXPECT_FALSE(countListElements(bad).has_value()) << bad;
}

TEST(SonicWallCountersTest, InterfacesAreCountedAtAnyDepth) {
  struct Case {
    const char* answer;
    UpTotal want;
  };
  const Case cases[] = {
      {R"({"a":{"b":[{"name":"X0","status":"up"},{"name":"X1","status":"down"},{"name":"X2"}]}})", {1, 2}},
      {R"({"list":[{"interface":null}]})", {0, 1}},
      {R"({"list":[{"interface":"X0","name":"X0","link":"UP","status":"Up"}]})", {2, 2}},
      {R"({"list":[{"name":"X0","status":null,"link":null}]})", {0, 0}},
      {R"({"list":[{"status":"up"}]})", {1, 0}},
      {R"({"outer":[[{"name":"a","link":"up"}],{"inner":[{"interface":1}]}]})", {1, 2}},
      {R"({})", {0, 0}},
      {R"({"list":["up",1,null]})", {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(countInterfaces(json::parse(c.answer)), c.want) << c.answer;
}

TEST(SonicWallCountersTest, TunnelsNeedAPeerAndUpNeedsAState) {
  struct Case {
    const char* answer;
    UpTotal want;
  };
  const Case cases[] = {
      {R"({"vpn":{"tunnels":[{"peer":"10.0.0.1","state":"AcTive"},{"peer":"10.0.0.2","state":"down"}]}})",
       {1, 2}},
      {R"({"t":[{"state":"up"}]})", {1, 0}},
      {R"({"t":[{"peer":null,"state":"UP"}]})", {1, 1}},
      {R"({"t":[{"peer":"x","state":"active-ish"}]})", {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(countVPNTunnels(json::parse(c.answer)), c.want) << c.answer;
}

TEST(SonicWallReadersTest, SystemAndTheFallbackStatusGiveCpuMemoryAndUptime) {
  NetworkDeviceSample s;
  readSonicWallSystem(json::parse(R"({"system":{"cpu_usage_percent":"33.9","memory_used_percent":41,
                                               "uptime":"86400 seconds"}})"),
                      s);
  EXPECT_EQ(s.CPUPct, 33);
  EXPECT_EQ(s.MemPct, 41);
  EXPECT_EQ(s.UptimeSec, 86'400);

  NetworkDeviceSample f;
  readSonicWallSystemStatus(json::parse(R"({"cpu":{"average":12.7},"memory":{"ram_used_percent":"inf"},
                                            "uptime_sec":-1})"),
                            f);
  EXPECT_EQ(f.CPUPct, 12);
  EXPECT_FALSE(f.MemPct.has_value());
  EXPECT_EQ(f.UptimeSec, -1);
}

TEST(UniFiReadersTest, HealthCountsTheThreeSubsystemsAndTheLastVpn) {
  NetworkDeviceSample s;
  readUniFiHealth(json::parse(R"({"data":[
      {"subsystem":"wan","status":"ok"},{"subsystem":"lan","status":"OK"},
      {"subsystem":"wlan","status":"warning"},{"subsystem":"www","status":"ok"},
      {"subsystem":"WAN","status":"ok"},{"subsystem":"vpn","num_user":"4"},
      {"subsystem":"vpn","num_user":0},{"subsystem":"vpn"},"wan",null]})"),
                  s);
  EXPECT_EQ(s.InterfacesUp, 2);
  EXPECT_EQ(s.InterfacesTotal, 3);
  EXPECT_EQ(s.VPNTunnelsUp, 0);  // a later vpn element overrides, one without num_user does not
  EXPECT_EQ(s.VPNTunnelsTotal, 0);

  NetworkDeviceSample none;
  readUniFiHealth(json::parse(R"({"data":[{"subsystem":"www","status":"ok"}]})"), none);
  EXPECT_FALSE(none.InterfacesTotal.has_value());
  readUniFiHealth(json::parse(R"({"data":{"subsystem":"wan"}})"), none);
  EXPECT_FALSE(none.InterfacesTotal.has_value());
}

TEST(UniFiReadersTest, DeviceCpuAndMemoryAreAveragedSeparately) {
  NetworkDeviceSample s;
  readUniFiDevices(json::parse(R"({"data":[
      {"system-stats":{"cpu":"10","mem":"50.5"}},{"system-stats":{"cpu":"21"}},{"name":"no stats"},
      {"system-stats":{"cpu":"nan","mem":"inf"}},"switch"]})"),
                   s);
  EXPECT_EQ(s.CPUPct, 15);
  EXPECT_EQ(s.MemPct, 50);

  NetworkDeviceSample none;
  readUniFiDevices(json::parse(R"({"data":[{"system-stats":{}}]})"), none);
  EXPECT_FALSE(none.CPUPct.has_value());
  EXPECT_FALSE(none.MemPct.has_value());
  NetworkDeviceSample huge;
  readUniFiDevices(json::parse(R"({"data":[{"system-stats":{"cpu":1e308}},{"system-stats":{"cpu":1e308}}]})"),
                   huge);
  EXPECT_FALSE(huge.CPUPct.has_value());  // the sum is infinite
}

TEST(UniFiReadersTest, SysinfoUptimeAndTheClientCount) {
  NetworkDeviceSample s;
  readUniFiSysinfo(json::parse(R"({"data":[{"uptime":"3600.9"},{"uptime":1}]})"), s);
  EXPECT_EQ(s.UptimeSec, 3600);
  NetworkDeviceSample notObject;
  readUniFiSysinfo(json::parse(R"({"data":[5]})"), notObject);
  readUniFiSysinfo(json::parse(R"({"data":[]})"), notObject);
  EXPECT_FALSE(notObject.UptimeSec.has_value());

  NetworkDeviceSample clients;
  readUniFiClients(json::parse(R"({"data":[]})"), clients);
  EXPECT_EQ(clients.ActiveSessions, 0);
  readUniFiClients(json::parse(R"({"data":[{},1,null]})"), clients);
  EXPECT_EQ(clients.ActiveSessions, 3);
  NetworkDeviceSample noList;
  readUniFiClients(json::parse(R"({"data":null})"), noList);
  EXPECT_FALSE(noList.ActiveSessions.has_value());
}

TEST(LoginDispatchTest, TheThreeLoginVendorsAreDispatchedByTheirLowerCasedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"mikrotik", "pollMikroTik"}, {"MikroTik", "pollMikroTik"}, {"SONICWALL", "pollSonicWall"},
      {"sonicwall", "pollSonicWall"}, {"UniFi", "pollUniFi"},     {"unifi", "pollUniFi"},
      {" unifi", nullptr},            {"mikrotik ", nullptr},     {"sonic wall", nullptr},
  };
  for (const auto& [vendor, poller] : cases) {
    const PollerEntry* entry = findPoller(vendor);
    if (poller == nullptr) {
      EXPECT_EQ(entry, nullptr) << vendor;
    } else {
      ASSERT_NE(entry, nullptr) << vendor;
      EXPECT_EQ(entry->name, poller);
    }
  }
}

TEST(LoginDispatchTest, HostsThatWouldBendTheUrlFailBeforeAnyRequest) {
  for (const char* vendor : {"mikrotik", "sonicwall", "unifi"}) {
    portal::NetworkDevice d;
    d.ID = 4;
    d.Vendor = vendor;
    d.Host = "admin:T0p-Secret@127.0.0.1";
    d.Password = "T0p-Secret";
    const auto s = pollNetworkDevice(d);
    EXPECT_EQ(s.DeviceID, 4);
    EXPECT_FALSE(s.OK);
    EXPECT_EQ(s.Error, "invalid device host \"[redacted]@127.0.0.1\"") << vendor;
  }
}

}  // namespace
}  // namespace kovo::netdevices
