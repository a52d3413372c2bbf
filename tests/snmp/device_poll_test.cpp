#include "snmp/device_poll.h"

#include <gtest/gtest.h>

#include <map>

#include "agents.h"
#include "tree_agent.h"
#include "base/json_parse.h"
#include "base/json_writer.h"

namespace kovo::snmp {
namespace {

using testing::ScriptedAgent;
using testing::TreeAgent;
using testing::Snmpd;

Oid o(const char* dotted) { return parseOid(dotted).value(); }
Value str(const char* s) { return Value::octets(s); }
Value num(std::int64_t n) { return Value::integer(n); }
Value unsigned32(std::uint8_t type, std::uint64_t n) { return Value{type, n, {}, {}}; }

portal::NetworkDevice deviceAt(std::uint16_t port, const char* vendor) {
  portal::NetworkDevice d;
  d.ID = 42;
  d.Vendor = vendor;
  d.Host = "127.0.0.1";
  d.Port = port;
  d.Password = "public";
  return d;
}

nlohmann::json sampleJson(const portal::NetworkDeviceSample& s) { return parseJson(toJson(s)).value(); }

TEST(PollSnmpTest, ACiscoSwitchGivesEveryPartOfTheSample) {
  TreeAgent agent({
      {o("1.3.6.1.2.1.1.1.0"), str("Cisco IOS Software, C2960X")},
      {o("1.3.6.1.2.1.1.3.0"), unsigned32(tag::kTimeTicks, 123456789)},
      {o("1.3.6.1.2.1.1.4.0"), str("noc@example.com")},
      {o("1.3.6.1.2.1.1.5.0"), str("")},
      // interfaces: 1 (blank name, both speeds), 2 (oper 4), 3 (64 kbit/s)
      {o("1.3.6.1.2.1.2.2.1.2.1"), str("GigabitEthernet0/1")},
      {o("1.3.6.1.2.1.2.2.1.2.2"), str("Gi0/2")},
      {o("1.3.6.1.2.1.2.2.1.2.3"), str("Serial0")},
      {o("1.3.6.1.2.1.2.2.1.5.1"), unsigned32(tag::kGauge32, 4294967295u)},
      {o("1.3.6.1.2.1.2.2.1.5.2"), unsigned32(tag::kGauge32, 100000000)},
      {o("1.3.6.1.2.1.2.2.1.5.3"), unsigned32(tag::kGauge32, 64000)},
      {o("1.3.6.1.2.1.2.2.1.7.1"), num(1)},
      {o("1.3.6.1.2.1.2.2.1.7.2"), num(1)},
      {o("1.3.6.1.2.1.2.2.1.7.3"), num(2)},
      {o("1.3.6.1.2.1.2.2.1.8.1"), num(1)},
      {o("1.3.6.1.2.1.2.2.1.8.2"), num(4)},
      {o("1.3.6.1.2.1.2.2.1.8.3"), num(2)},
      {o("1.3.6.1.2.1.31.1.1.1.1.1"), str("  ")},
      {o("1.3.6.1.2.1.31.1.1.1.1.2"), str("Gi0/2")},
      {o("1.3.6.1.2.1.31.1.1.1.6.1"), unsigned32(tag::kCounter64, 5)},
      {o("1.3.6.1.2.1.31.1.1.1.10.1"), unsigned32(tag::kCounter64, 0)},
      {o("1.3.6.1.2.1.31.1.1.1.15.1"), unsigned32(tag::kGauge32, 10000)},
      {o("1.3.6.1.2.1.31.1.1.1.18.3"), str("uplink")},
      // cisco CPU and memory pools
      {o("1.3.6.1.4.1.9.9.109.1.1.1.1.8.1"), unsigned32(tag::kGauge32, 30)},
      {o("1.3.6.1.4.1.9.9.109.1.1.1.1.8.2"), unsigned32(tag::kGauge32, 45)},
      {o("1.3.6.1.4.1.9.9.48.1.1.1.5.1"), unsigned32(tag::kGauge32, 60)},
      {o("1.3.6.1.4.1.9.9.48.1.1.1.5.2"), unsigned32(tag::kGauge32, 20)},
      {o("1.3.6.1.4.1.9.9.48.1.1.1.6.1"), unsigned32(tag::kGauge32, 40)},
      {o("1.3.6.1.4.1.9.9.48.1.1.1.6.2"), unsigned32(tag::kGauge32, 80)},
      // PoE: budget 370, consumption 0, ports 1.2 and 1.10
      {o("1.3.6.1.2.1.105.1.3.1.1.2.1"), unsigned32(tag::kGauge32, 370)},
      {o("1.3.6.1.2.1.105.1.3.1.1.4.1"), unsigned32(tag::kGauge32, 0)},
      {o("1.3.6.1.2.1.105.1.1.1.6.1.2"), num(3)},
      {o("1.3.6.1.2.1.105.1.1.1.6.1.10"), num(1)},
      {o("1.3.6.1.2.1.105.1.1.1.10.1.2"), num(4)},
      {o("1.3.6.1.2.1.105.1.1.1.10.1.10"), num(0)},
      // VLANs
      {o("1.3.6.1.2.1.17.7.1.4.3.1.1.10"), str("users")},
      {o("1.3.6.1.2.1.17.7.1.4.3.1.1.1"), str("default")},
      {o("1.3.6.1.2.1.17.7.1.4.5.1.1.1"), unsigned32(tag::kGauge32, 1)},
      {o("1.3.6.1.2.1.17.7.1.4.5.1.1.2"), unsigned32(tag::kGauge32, 10)},
  });
  const auto sample = pollSNMP(deviceAt(agent.port(), "cisco_catalyst"));
  const nlohmann::json want = nlohmann::json::parse(R"({
    "device_id": 42, "ok": true, "cpu_pct": 37, "mem_pct": 40, "uptime_sec": 1234567,
    "interfaces_up": 1, "interfaces_total": 3,
    "payload": {
      "snmp_version": "2c", "sys_descr": "Cisco IOS Software, C2960X", "sys_name": "",
      "sys_contact": "noc@example.com", "uptime_sec": 1234567, "if_count": 3,
      "interfaces_detail": [
        {"index": 1, "name": "GigabitEthernet0/1", "descr": "GigabitEthernet0/1", "oper": "up", "admin": "up",
         "oper_n": 1, "speed_mbps": 10000, "in_octets": 5},
        {"index": 2, "name": "Gi0/2", "descr": "Gi0/2", "oper": "unknown", "admin": "up", "oper_n": 4,
         "speed_mbps": 100},
        {"index": 3, "name": "Serial0", "descr": "Serial0", "oper": "down", "admin": "down", "oper_n": 2,
         "alias": "uplink"}],
      "cpu_pct": 37, "cpu_source": "cisco", "mem_pct": 40, "mem_source": "cisco",
      "poe": {"budget_watts": 370, "consumption_watts": 0},
      "poe_ports": [{"port": "1.10", "status": "disabled"}, {"port": "1.2", "status": "deliveringPower", "class": 4}],
      "vlans": [{"id": 1, "name": "default"}, {"id": 10, "name": "users"}],
      "port_pvid": {"1": 1, "2": 10}}})");
  EXPECT_EQ(sampleJson(sample), want) << sampleJson(sample).dump(2);
}

TEST(PollSnmpTest, HostResourcesStandInForVendorObjectsAndAScalarWalkIsAGet) {
  TreeAgent generic({
      {o("1.3.6.1.2.1.1.5.0"), str("edge")},
      {o("1.3.6.1.2.1.25.2.3.1.3.1"), str("Virtual memory")},
      {o("1.3.6.1.2.1.25.2.3.1.3.2"), str("Physical memory")},
      {o("1.3.6.1.2.1.25.2.3.1.5.1"), num(5000)},
      {o("1.3.6.1.2.1.25.2.3.1.5.2"), num(1000)},
      {o("1.3.6.1.2.1.25.2.3.1.6.1"), num(4000)},
      {o("1.3.6.1.2.1.25.2.3.1.6.2"), num(253)},
      {o("1.3.6.1.2.1.25.3.3.1.2.196608"), num(10)},
      {o("1.3.6.1.2.1.25.3.3.1.2.196609"), num(15)},
  });
  const auto sample = pollSNMP(deviceAt(generic.port(), "netgear"));
  ASSERT_TRUE(sample.OK) << sample.Error;
  EXPECT_EQ(sample.CPUPct, 12);
  EXPECT_EQ(sample.MemPct, 25);
  EXPECT_EQ(sample.Payload.at("cpu_source"), "host-resources");
  EXPECT_EQ(sample.Payload.at("mem_source"), "host-resources");
  // The GET answers sysDescr.0 with noSuchObject: the key is there, empty.
  EXPECT_EQ(sample.Payload.at("sys_descr"), "");
  for (const char* absent : {"poe", "poe_ports", "vlans", "port_pvid", "interfaces_detail", "sys_contact", "sys_location"}) {
    EXPECT_EQ(sample.Payload.count(absent), 0u) << absent;
  }
  EXPECT_FALSE(sample.InterfacesTotal.has_value());
  EXPECT_FALSE(sample.UptimeSec.has_value());

  // hp's CPU object is a scalar instance: the walk finds nothing below it
  // and takes the object itself.
  TreeAgent hp({{o("1.3.6.1.2.1.1.5.0"), str("procurve")},
                {o("1.3.6.1.4.1.11.2.14.11.5.1.9.6.1.0"), num(33)},
                {o("1.3.6.1.6.3.1.1.6.1.0"), num(1)}});
  const auto hpSample = pollSNMP(deviceAt(hp.port(), "HP_Aruba "));
  EXPECT_EQ(hpSample.CPUPct, 33);
  EXPECT_EQ(hpSample.Payload.at("cpu_source"), "hp");
}

TEST(PollSnmpTest, FailuresStayInsideTheSample) {
  const std::uint16_t closed = testing::freeUdpPort();
  for (const char* version : {"2c", "3"}) {
    portal::NetworkDevice d = deviceAt(closed, "netgear");
    d.SnmpVersion = version;
    d.Username = "ops";
    const auto sample = pollSNMP(d);
    SCOPED_TRACE(version);
    EXPECT_FALSE(sample.OK);
    EXPECT_TRUE(sample.Error.starts_with("scalar GET: ")) << sample.Error;
    EXPECT_TRUE(sample.Payload.empty());
    EXPECT_EQ(sampleJson(sample).count("uptime_sec"), 0u);
  }
  portal::NetworkDevice shortPass = deviceAt(closed, "netgear");
  shortPass.SnmpVersion = "3";
  shortPass.SnmpAuthPass = "short";
  const auto refused = pollSNMP(shortPass);
  EXPECT_EQ(refused.Error, "connect: authentication pass phrase shorter than 8 characters");
  EXPECT_EQ(refused.DeviceID, 42);
}

TEST(PollSnmpTest, PortKeysAndIndexes) {
  EXPECT_EQ(poePortIndex(".1.3.6.1.2.1.105.1.1.1.6.1.12"), "1.12");
  EXPECT_EQ(poePortIndex("7"), "7");
  EXPECT_EQ(poePortIndex(".7"), "7");
  EXPECT_EQ(poePortIndex("..7."), "");  // one component: what follows the untrimmed name's last "."
  EXPECT_EQ(oidIndexInt("1.3.6.1.2.1.2.2.1.2.17"), 17);
  EXPECT_EQ(oidIndexInt("1.3.6.x"), 0);
  EXPECT_EQ(ifStatusWord(7), "lowerLayerDown");
  EXPECT_EQ(ifStatusWord(0), "unknown");
  EXPECT_EQ(poeStatusWord(6), "otherFault");
  EXPECT_EQ(poeStatusWord(9), "unknown");
}

TEST(PollSnmpTest, ARealSnmpdOverBothVersions) {
  if (Snmpd::executable().empty()) GTEST_SKIP() << "snmpd is not on this machine (it cannot run under wine)";
  Snmpd agent({"createUser poller SHA-256 \"pollerauthpass\" AES \"pollerprivpass\"", "rouser poller priv"});
  ASSERT_TRUE(agent.running()) << agent.log();
  portal::NetworkDevice v2 = deviceAt(agent.port(), "snmp_generic");
  portal::NetworkDevice v3 = v2;
  v3.SnmpVersion = "3";
  v3.Username = "poller";
  v3.SnmpAuthProto = "sha256";
  v3.SnmpAuthPass = "pollerauthpass";
  v3.SnmpPrivPass = "pollerprivpass";
  for (const auto* d : {&v2, &v3}) {
    const auto sample = pollSNMP(*d);
    SCOPED_TRACE(d->SnmpVersion);
    ASSERT_TRUE(sample.OK) << sample.Error;
    EXPECT_EQ(sample.Payload.at("sys_name"), "test-switch");
    EXPECT_EQ(sample.Payload.at("sys_location"), "rack 4");
    EXPECT_GE(sample.InterfacesTotal.value_or(0), 1);  // at least lo
    EXPECT_TRUE(sample.UptimeSec.has_value());
    EXPECT_TRUE(sample.MemPct.has_value());
    EXPECT_EQ(sample.Payload.at("snmp_version"), d->SnmpVersion.empty() ? "2c" : "3");
  }
}

}  // namespace
}  // namespace kovo::snmp
