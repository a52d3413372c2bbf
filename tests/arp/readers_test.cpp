// The ARP readers: what each gateway's answer gives as entries, the
// private-address rule, MACs found in host names, and the SNMP identifiers
// and values of the ipNetToMedia table.
#include <gtest/gtest.h>

#include "arp/arp_scan.h"
#include "arp/readers.h"
#include "base/json_writer.h"

namespace kovo::arp {
namespace {

using nlohmann::json;

std::vector<json> objects(const char* list) {
  std::vector<json> out;
  for (json& e : json::parse(list)) out.push_back(std::move(e));
  return out;
}

TEST(ArpEntryTest, OptionalKeysAreWrittenOnlyWhenSet) {
  EXPECT_EQ(toJson(ARPEntry{3, "10.0.0.5", "", 0, "", "", "", ""}),
            R"({"gateway_device_id":3,"ip":"10.0.0.5","mac":""})");
  EXPECT_EQ(toJson(ARPEntry{3, "10.0.0.5", "aa", 12, "ether1", "nas<1>", "network", "10.0.0.0/24"}),
            R"({"gateway_device_id":3,"ip":"10.0.0.5","mac":"aa","vlan_id":12,"interface":"ether1",)"
            R"("hostname":"nas\u003c1\u003e","device_type":"network","subnet":"10.0.0.0/24"})");
}

TEST(PrivateAddressTest, OnlyTheRfc1918AndUniqueLocalRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},        {"10.255.255.255", true}, {"172.16.0.1", true},
      {"172.31.255.1", true},    {"172.32.0.1", false},    {"172.15.9.9", false},
      {"192.168.1.1", true},     {"192.169.1.1", false},   {"8.8.8.8", false},
      {"127.0.0.1", false},      {"169.254.1.1", false},   {"fc00::1", true},
      {"fdab:cd::1", true},      {"fe80::1", false},       {"2001:db8::1", false},
      {"::ffff:192.168.0.9", true}, {"::ffff:8.8.8.8", false}, {"fd00::1%eth0", false},
      {"", false},               {"10.0.0", false},        {"10.0.0.1/24", false},
      {"host.lan", false},       {" 10.0.0.1", false},     {"010.0.0.1", false},
      {"10.0.0.256", false},     {"10.0.0.1.", false},     {"1e.0.0.1", false},
      {"::ffff:10.0.0.1", true}, {"fc00::10.0.0.1", true}, {"::1", false},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(isPrivateAddress(ip), want) << ip;
}

TEST(MacFromHostnameTest, TheFirstTwelveHexDigitsOnceSeparatorsAreGone) {
  const std::pair<const char*, const char*> cases[] = {
      {"printer-00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e"},
      {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"},
      {"cam.0011.2233.4455", "00:11:22:33:44:55"},
      {"x001122334455667788", "00:11:22:33:44:55"},
      {"aabbccddeef", ""},
      {"desk-pc", ""},
      {"", ""},
      {"ab cd ef 01 23 45", ""},  // blanks are not separators
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(macFromHostname(host), want) << host;
}

TEST(UniFiArpTest, ClientsThenDevicesPrivateOnlyOneEntryPerMac) {
  const auto clients = objects(R"([
    {"mac":" AA:BB:CC:00:00:01 ","ip":" 192.168.1.10 ","hostname":"laptop","name":"ignored"},
    {"mac":"aa:bb:cc:00:00:02","ip":"8.8.8.8","hostname":"public"},
    {"ip":"192.168.1.11","hostname":"","name":"cam-00-1A-2B-3C-4D-5E"},
    {"mac":"AA:BB:CC:00:00:01","ip":"192.168.1.12","hostname":"same mac"},
    {"ip":"192.168.1.13"},
    {"ip":"192.168.1.13","hostname":"again"},
    {"mac":"aa:bb:cc:00:00:03","ip":"","hostname":"no ip"},
    {"mac":"aa:bb:cc:00:00:04","ip":"not an ip"},
    {"mac":"aa:bb:cc:00:00:05","ip":10}
  ])");
  const auto devices = objects(R"([
    {"mac":"aa:bb:cc:00:00:01","ip":"10.0.0.1","name":"dup of the client"},
    {"mac":"f0:9f:c2:00:00:09","ip":"10.0.0.2","name":"USW-24"},
    {"mac":"f0:9f:c2:00:00:0a","ip":"fd00::2","name":" AP Lobby "}
  ])");
  const std::vector<ARPEntry> want = {
      {0, "192.168.1.10", "aa:bb:cc:00:00:01", 0, "", "laptop", "", ""},
      {0, "192.168.1.11", "00:1a:2b:3c:4d:5e", 0, "", "cam-00-1A-2B-3C-4D-5E", "", ""},
      {0, "192.168.1.13", "", 0, "", "", "", ""},
      {0, "10.0.0.2", "f0:9f:c2:00:00:09", 0, "", "USW-24", "network", ""},
      {0, "fd00::2", "f0:9f:c2:00:00:0a", 0, "", " AP Lobby ", "network", ""},
  };
  EXPECT_EQ(arpEntriesFromUniFi(clients, devices), want);
  EXPECT_TRUE(arpEntriesFromUniFi({}, {}).empty());
}

TEST(UniFiArpTest, DataListsOfObjectsOnly) {
  EXPECT_EQ(unifiDataObjects(R"({"data":[{"a":1},null]})").size(), 2u);
  for (const char* body : {R"({"data":[{"a":1},2]})", R"({"data":{}})", R"([{"a":1}])", "<html>", "",
                           R"({"meta":{"rc":"ok"}})"})
    EXPECT_TRUE(unifiDataObjects(body).empty()) << body;
}

TEST(MikroTikArpTest, CompleteEntriesWithAddressAndMacAsTheRouterWritesThem) {
  const auto entries = arpEntriesFromMikroTik(R"([
    {".id":"*1","address":"192.168.88.10","mac-address":"4C:5E:0C:11:22:33","interface":"bridge","complete":"true"},
    {".id":"*2","address":"192.168.88.11","mac-address":"4C:5E:0C:11:22:34","interface":"ether2"},
    {".id":"*3","address":"192.168.88.12","mac-address":"4C:5E:0C:11:22:35","complete":"FALSE"},
    {".id":"*4","address":"192.168.88.13","interface":"ether3"},
    {".id":"*5","address":"192.168.88.14","mac-address":"4C:5E:0C:11:22:36","interface":7},
    {".id":"*6","address":1,"mac-address":"4C:5E:0C:11:22:37"},
    null
  ])");
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  const std::vector<ARPEntry> want = {
      {0, "192.168.88.10", "4C:5E:0C:11:22:33", 0, "bridge", "", "", ""},
      {0, "192.168.88.11", "4C:5E:0C:11:22:34", 0, "ether2", "", "", ""},
      {0, "192.168.88.14", "4C:5E:0C:11:22:36", 0, "", "", "", ""},
  };
  EXPECT_EQ(*entries, want);
  for (const char* body : {"{}", "[1]", "<html>", "", "[{}"}) {
    const auto bad = arpEntriesFromMikroTik(body);
    ASSERT_FALSE(bad.has_value()) << body;
    EXPECT_TRUE(bad.error().message().starts_with("parse: ")) << bad.error().message();
  }
}

TEST(SonicWallArpTest, EveryListObjectInDocumentOrder) {
  const json answer = json::parse(R"({
    "arp_cache": [
      {"ip_address":"192.168.168.10","mac_address":"00:17:C5:AA:BB:01","interface":"X0",
       "more":[{"ip":"192.168.168.11","mac":"00:17:C5:AA:BB:02","egress_interface":"X1"}]},
      {"ip":"192.168.168.12","mac_address":"00:17:C5:AA:BB:03"},
      {"ip_address":"","ip":"192.168.168.13","mac":"x","interface":"","egress_interface":"X2"},
      {"ip_address":"192.168.168.14"},
      {"ip_address":5,"mac_address":true}
    ]})");
  const std::vector<ARPEntry> want = {
      {0, "192.168.168.10", "00:17:C5:AA:BB:01", 0, "X0", "", "", ""},
      {0, "192.168.168.11", "00:17:C5:AA:BB:02", 0, "X1", "", "", ""},
      {0, "192.168.168.12", "00:17:C5:AA:BB:03", 0, "", "", "", ""},
      {0, "192.168.168.13", "x", 0, "X2", "", "", ""},
      {0, "5", "true", 0, "", "", "", ""},
  };
  EXPECT_EQ(arpEntriesFromSonicWall(answer), want);
  EXPECT_TRUE(arpEntriesFromSonicWall(json::object()).empty());
}

TEST(SnmpArpTest, IdentifiersSplitIntoIndexAndAddress) {
  EXPECT_EQ(netToMediaKey(".1.3.6.1.2.1.4.22.1.2.3.192.168.1.10"),
            (NetToMediaKey{"3", "192.168.1.10"}));
  EXPECT_EQ(netToMediaKey(".1.3.6.1.2.1.4.22.1.2.12.10.0.0.1"), (NetToMediaKey{"12", "10.0.0.1"}));
  EXPECT_EQ(netToMediaKey(".1.3.6.1.2.1.4.22.1.2.7."), (NetToMediaKey{"7", ""}));
  EXPECT_FALSE(netToMediaKey(".1.3.6.1.2.1.4.22.1.2.7").has_value());
  EXPECT_FALSE(netToMediaKey(".1.3.6.1.2.1.4.22.1.3.1.10.0.0.1").has_value());
  EXPECT_FALSE(netToMediaKey("1.3.6.1.2.1.4.22.1.2.1.10.0.0.1").has_value());
}

TEST(SnmpArpTest, MacsAreTheFirstSixBytes) {
  EXPECT_EQ(macFromOctets(std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6)), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(macFromOctets(std::string("\xff\xee\xdd\xcc\xbb\xaa\x99\x88", 8)), "ff:ee:dd:cc:bb:aa");
  EXPECT_EQ(macFromOctets(""), "");
  EXPECT_EQ(macFromOctets("\x01\x02\x03\x04\x05"), "");
}

TEST(ArpDispatchTest, VendorsWithoutACollectorNameThemselvesQuoted) {
  const std::pair<const char*, const char*> cases[] = {
      {"fortinet", R"(vendor "fortinet" has no ARP collector yet)"},
      {"PaloAlto", R"(vendor "PaloAlto" has no ARP collector yet)"},
      {"cisco_meraki", R"(vendor "cisco_meraki" has no ARP collector yet)"},
      {"", R"(vendor "" has no ARP collector yet)"},
      {" unifi", R"(vendor " unifi" has no ARP collector yet)"},
      {"a\tb\"c", R"(vendor "a\tb\"c" has no ARP collector yet)"},
  };
  for (const auto& [vendor, text] : cases) {
    portal::NetworkDevice d;
    d.Vendor = vendor;
    d.Host = "127.0.0.1";
    const auto r = arpFromVendor(d);
    ASSERT_FALSE(r.has_value()) << vendor;
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST(ArpDispatchTest, HostsThatWouldBendTheUrlFailWithTheSecretRedacted) {
  for (const char* vendor : {"MikroTik", "sonicwall", "unifi"}) {
    portal::NetworkDevice d;
    d.Vendor = vendor;
    d.Host = "u:Arp-T0p@127.0.0.1/x";
    d.Password = "Arp-T0p";
    const auto r = arpFromVendor(d);
    ASSERT_FALSE(r.has_value()) << vendor;
    EXPECT_EQ(r.error().message(), R"(invalid device host "[redacted]@127.0.0.1/x")") << vendor;
  }
}

}  // namespace
}  // namespace kovo::arp
