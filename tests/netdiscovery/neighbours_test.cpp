#include "netdiscovery/neighbours.h"

#include <gtest/gtest.h>

#include "platform/net_routes.h"

namespace kovo::netdiscovery {
namespace {

using Table = std::map<std::string, std::string>;

TEST(ArpTableTest, AddressesAndMacsComeFromEachFormTheTableTakes) {
  // Windows "arp -a".
  const char* windows =
      "\r\nInterface: 192.168.1.20 --- 0x7\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           00-1b-2C-3d-4e-5f     dynamic\r\n"
      "  192.168.1.30          0-1b-2c-3d-4e-6       dynamic\r\n"
      "  192.168.1.255         ff-ff-ff-ff-ff-ff     static\r\n"
      "  224.0.0.22            01-00-5e-00-00-16     static\r\n"
      "  239.255.255.250       01-00-5e-7f-ff-fa     static\r\n";
  EXPECT_EQ(parseArpTable(windows),
            (Table{{"192.168.1.1", "00:1b:2c:3d:4e:5f"}, {"192.168.1.30", "00:1b:2c:3d:4e:06"}}));

  // net-tools "arp -a", where an unresolved entry has no MAC.
  const char* netTools =
      "? (10.0.0.1) at 52:54:00:12:35:02 [ether] on eth0\n"
      "gw.lan (10.0.0.2) at <incomplete> on eth0\n"
      "? (169.254.3.3) at 52:54:00:aa:bb:cc [ether] on eth0\n";
  EXPECT_EQ(parseArpTable(netTools), (Table{{"10.0.0.1", "52:54:00:12:35:02"}}));

  // The Linux table's complete rows, and the first match of each pattern
  // in a line; a later line for an address wins.
  EXPECT_EQ(parseArpTable(platform::procnet::completeArpRows(
                "IP address       HW type     Flags       HW address            Mask     Device\n"
                "10.213.7.1       0x1         0x2         ee:12:78:08:37:19     *        eth0\n"
                "10.213.7.77      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                "10.213.7.40      0x1         0x6         02:00:00:00:00:28     *        eth0\n"
                "10.213.7.1       0x1         0x2         ee:12:78:08:37:1a     *        eth0\n")),
            (Table{{"10.213.7.1", "ee:12:78:08:37:1a"}, {"10.213.7.40", "02:00:00:00:00:28"}}));
  // "9192.168.1.5": the address pattern first matches from the second
  // digit; it takes three digits at most and does not check their value.
  EXPECT_EQ(parseArpTable("9192.168.1.5 aa-BB-cc-dd-ee-ff:00 x\n10.0.0.3000 a-b-c-d-e-f\n"),
            (Table{{"192.168.1.5", "aa:bb:cc:dd:ee:ff"}, {"10.0.0.300", "0a:0b:0c:0d:0e:0f"}}));
}

TEST(ArpTableTest, LinesWithoutBothPartsAreSkipped) {
  EXPECT_TRUE(parseArpTable("").empty());
  EXPECT_TRUE(parseArpTable("No ARP Entries Found.\n").empty());
  EXPECT_TRUE(parseArpTable("10.0.0.1 at 00:11:22:33:44\n").empty());  // five groups
  EXPECT_TRUE(parseArpTable("00:11:22:33:44:55 and no address\n").empty());
  EXPECT_TRUE(parseArpTable(std::string(100000, '1') + " " + std::string(100000, ':')).empty());
}

TEST(RouteTableTest, TheDefaultGatewayIsTheUpDefaultRouteWithTheLowestMetric) {
  const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* what;
    std::string rows;
    const char* gateway;
  };
  const Case cases[] = {
      {"one default route", "eth0\t00000000\t0107D50A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                            "eth0\t0007D50A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "10.213.7.1"},
      {"the lower metric wins", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
                                "eth1\t00000000\t0103A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
       "192.168.2.1"},
      {"a route that is down, or has no gateway, is not it",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0104A8C0\t0003\t0\t0\t9\t00000000\t0\t0\t0\n",
       "192.168.4.1"},
      {"no default route", "eth0\t0007D50A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"rows that do not read", "eth0\t00000000\tzz\t0003\t0\t0\t0\t00000000\n eth0 0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::procnet::defaultGatewayFromRoutes(header + c.rows), c.gateway);
  }
}

}  // namespace
}  // namespace kovo::netdiscovery
