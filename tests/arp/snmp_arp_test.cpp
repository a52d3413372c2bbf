// arpFromSNMP against net-snmp's snmpd on loopback: a community of the
// test's own whose view holds only the interface names and ARP rows the
// configuration adds (the host's own table stays out of sight), the v2c
// session whatever the device's SNMP fields say, and a silent agent.
#include <gtest/gtest.h>

#include "agents.h"
#include "arp/arp_scan.h"

namespace kovo::arp {
namespace {

using snmp::testing::Snmpd;

constexpr const char* kCommunity = "arp-walk-c0mmunity";

std::vector<std::string> arpAgentLines() {
  return {
      "view arpview included .1.3.6.1.2.1.2.2.1.2.97",
      "view arpview included .1.3.6.1.2.1.2.2.1.2.98",
      "view arpview included .1.3.6.1.2.1.4.22.1.2.97",
      "view arpview included .1.3.6.1.2.1.4.22.1.2.98",
      "view arpview included .1.3.6.1.2.1.4.22.1.2.99",
      std::string("rocommunity ") + kCommunity + " 127.0.0.1 -V arpview",
      "override .1.3.6.1.2.1.2.2.1.2.97 octet_str \"lan bridge\"",
      "override .1.3.6.1.2.1.2.2.1.2.98 octet_str \"wan\"",
      "override .1.3.6.1.2.1.4.22.1.2.97.192.168.1.10 octet_str 0x001A2B3C4D5E",
      "override .1.3.6.1.2.1.4.22.1.2.97.192.168.1.11 octet_str \"\"",
      "override .1.3.6.1.2.1.4.22.1.2.97.192.168.1.12 octet_str 0x0102030405",
      "override .1.3.6.1.2.1.4.22.1.2.98.203.0.113.7 octet_str 0xAABBCCDDEEFF0011",
      "override .1.3.6.1.2.1.4.22.1.2.99.10.9.8.7 octet_str 0x020000000001",
      "override .1.3.6.1.2.1.4.22.1.2.99.10.9.8.8 integer 5",
  };
}

portal::NetworkDevice snmpDevice(std::uint16_t port, std::string community) {
  portal::NetworkDevice d;
  d.ID = 8;
  d.Name = "core-sw";
  d.Vendor = "snmp_generic";
  d.Host = "127.0.0.1";
  d.Port = port;
  d.Password = std::move(community);
  return d;
}

class SnmpdArpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Snmpd::executable().empty() || Snmpd::executable() == "external")
      GTEST_SKIP() << "no snmpd on this system (or under wine): the SNMP collector needs a real agent";
    agent_ = std::make_unique<Snmpd>(arpAgentLines());
    ASSERT_TRUE(agent_->running()) << agent_->log();
  }
  std::unique_ptr<Snmpd> agent_;
};

TEST_F(SnmpdArpTest, TheTableWithItsInterfaceNames) {
  const auto entries = arpFromSNMP(snmpDevice(agent_->port(), kCommunity));
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  const std::vector<ARPEntry> want = {
      {0, "192.168.1.10", "00:1a:2b:3c:4d:5e", 0, "lan bridge", "", "", ""},
      {0, "203.0.113.7", "aa:bb:cc:dd:ee:ff", 0, "wan", "", "", ""},
      {0, "10.9.8.7", "02:00:00:00:00:01", 0, "", "", "", ""},  // no ifDescr for 99
  };
  EXPECT_EQ(*entries, want);
}

TEST_F(SnmpdArpTest, AlwaysVersionTwoCWithThePasswordOrPublic) {
  auto d = snmpDevice(agent_->port(), kCommunity);
  d.SnmpVersion = "3";
  d.Username = "nobody";
  d.SnmpSecLevel = "authPriv";
  d.SnmpAuthPass = "auth pass phrase";
  d.SnmpPrivPass = "priv pass phrase";
  d.Vendor = "Cisco_Catalyst";
  const auto v3Fields = arpFromVendor(d);
  ASSERT_TRUE(v3Fields.has_value()) << v3Fields.error().message();
  EXPECT_EQ(v3Fields->size(), 3u);

  // No password: the community "public", which sees the whole tree (the
  // configured rows among the host's own).
  const auto open = arpFromSNMP(snmpDevice(agent_->port(), ""));
  ASSERT_TRUE(open.has_value());
  const ARPEntry configured{0, "192.168.1.10", "00:1a:2b:3c:4d:5e", 0, "lan bridge", "", "", ""};
  EXPECT_NE(std::find(open->begin(), open->end(), configured), open->end());

  // Another community: the agent stays silent, the walks end quietly.
  ArpSettings quick;
  quick.snmpTimeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const auto wrong = arpFromSNMP(snmpDevice(agent_->port(), "not-the-community"), quick);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_TRUE(wrong->empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kovo::arp
