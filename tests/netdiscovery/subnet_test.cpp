#include "netdiscovery/subnet.h"

#include <gtest/gtest.h>

namespace kovo::netdiscovery {
namespace {

using platform::NetworkAdapter;

TEST(SubnetTest, CidrTextParsesWithHostBitsCleared) {
  struct Case {
    const char* text;
    const char* cidr;  // nullptr: not CIDR
  };
  const Case cases[] = {
      {"192.168.1.77/24", "192.168.1.0/24"},
      {"10.0.0.0/16", "10.0.0.0/16"},
      {"10.1.2.3/32", "10.1.2.3/32"},
      {"10.1.2.3/0", "0.0.0.0/0"},
      {"172.16.5.4/23", "172.16.4.0/23"},
      {"2001:db8::17/64", "2001:db8::/64"},
      {"2001:DB8:0:0:1::/48", "2001:db8::/48"},
      {"", nullptr},
      {"10.0.0.0", nullptr},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0/-1", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/08", nullptr},
      {"10.0.0/24", nullptr},
      {"10.0.0.256/24", nullptr},
      {"010.0.0.1/24", nullptr},
      {"10.0.0.1 /24", nullptr},
      {"2001:db8::/129", nullptr},
      {"fe80::1%eth0/64", nullptr},
      {"local", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto n = parseCidr(c.text);
    if (c.cidr == nullptr) {
      EXPECT_FALSE(n.has_value()) << n->cidr();
    } else {
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(n->cidr(), c.cidr);
    }
  }
}

NetworkAdapter adapter(std::string name, std::vector<std::string> addresses, bool up = true, bool loopback = false) {
  NetworkAdapter a;
  a.name = std::move(name);
  a.addresses = std::move(addresses);
  a.up = up;
  a.loopback = loopback;
  return a;
}

TEST(SubnetTest, TheLocalSubnetComesFromTheFirstUsableInterface) {
  struct Case {
    const char* what;
    std::vector<NetworkAdapter> adapters;
    const char* cidr;  // nullptr: none
    const char* agent;
  };
  const Case cases[] = {
      {"a /16 narrows to the /24 around the address", {adapter("eth0", {"10.20.30.40/16"})}, "10.20.30.0/24",
       "10.20.30.40"},
      {"a /22 stays", {adapter("eth0", {"10.20.30.40/22"})}, "10.20.28.0/22", "10.20.30.40"},
      {"a /23 stays", {adapter("eth0", {"10.20.31.40/23"})}, "10.20.30.0/23", "10.20.31.40"},
      {"a /21 narrows", {adapter("eth0", {"10.20.31.40/21"})}, "10.20.31.0/24", "10.20.31.40"},
      {"a /32 stays", {adapter("tun0", {"10.8.0.6/32"})}, "10.8.0.6/32", "10.8.0.6"},
      {"loopback and down interfaces are passed over",
       {adapter("lo", {"127.0.0.1/8"}, true, true), adapter("eth0", {"192.168.1.5/24"}, false),
        adapter("eth1", {"192.168.9.5/24"})},
       "192.168.9.0/24", "192.168.9.5"},
      {"IPv6 and loopback addresses are passed over within an interface",
       {adapter("eth0", {"fe80::1/64", "127.0.0.2/8", "192.168.3.4/24", "192.168.4.4/24"})}, "192.168.3.0/24",
       "192.168.3.4"},
      {"an IPv4-mapped address counts as IPv4", {adapter("eth0", {"::ffff:192.168.7.9/120"})}, "192.168.7.0/24",
       "192.168.7.9"},
      {"only IPv6", {adapter("eth0", {"2001:db8::5/64"})}, nullptr, ""},
      {"no interfaces", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PickedSubnet picked = pickSubnet("", c.adapters);
    if (c.cidr == nullptr) {
      EXPECT_FALSE(picked.network.has_value());
    } else {
      ASSERT_TRUE(picked.network.has_value());
      EXPECT_EQ(picked.network->cidr(), c.cidr);
    }
    EXPECT_EQ(picked.agentIp, c.agent);
  }
  // An explicit subnet wins and names no agent address; text that is not
  // CIDR falls back to the interfaces.
  const std::vector<NetworkAdapter> one{adapter("eth0", {"192.168.1.5/24"})};
  const PickedSubnet explicitOne = pickSubnet("10.0.0.9/16", one);
  EXPECT_EQ(explicitOne.network->cidr(), "10.0.0.0/16");
  EXPECT_EQ(explicitOne.agentIp, "");
  const PickedSubnet fallback = pickSubnet("10.0.0.0/99", one);
  EXPECT_EQ(fallback.network->cidr(), "192.168.1.0/24");
  EXPECT_EQ(fallback.agentIp, "192.168.1.5");
}

TEST(SubnetTest, HostsInDropsTheEndsOfWhatItEnumerates) {
  const auto hosts = [](const char* cidr, std::size_t max = 1024) { return hostsIn(*parseCidr(cidr), max); };

  const auto slash24 = hosts("192.168.1.0/24");
  ASSERT_EQ(slash24.size(), 254u);
  EXPECT_EQ(slash24.front(), "192.168.1.1");
  EXPECT_EQ(slash24.back(), "192.168.1.254");

  // Capped at 1024 addresses, then the first and the last of those dropped.
  const auto slash16 = hosts("10.0.0.0/16");
  ASSERT_EQ(slash16.size(), 1022u);
  EXPECT_EQ(slash16.front(), "10.0.0.1");
  EXPECT_EQ(slash16[254], "10.0.0.255");
  EXPECT_EQ(slash16.back(), "10.0.3.254");

  const auto slash22 = hosts("10.0.4.0/22");
  ASSERT_EQ(slash22.size(), 1022u);
  EXPECT_EQ(slash22.back(), "10.0.7.254");

  EXPECT_EQ(hosts("10.0.0.6/31"), (std::vector<std::string>{"10.0.0.6", "10.0.0.7"}));
  EXPECT_EQ(hosts("10.0.0.6/32"), (std::vector<std::string>{"10.0.0.6"}));
  EXPECT_EQ(hosts("10.0.0.4/30"), (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(hosts("255.255.255.252/30"), (std::vector<std::string>{"255.255.255.253", "255.255.255.254"}));
  EXPECT_TRUE(hosts("2001:db8::/120").empty());
  EXPECT_EQ(hosts("0.0.0.0/0", 4), (std::vector<std::string>{"0.0.0.1", "0.0.0.2"}));
}

}  // namespace
}  // namespace kovo::netdiscovery
