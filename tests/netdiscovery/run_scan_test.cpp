// runNetworkScan on subnets that send nothing past loopback: an IPv6
// subnet (nothing to sweep) and 127.0.0.1/32 (the one address swept).
#include <gtest/gtest.h>

#include "netdiscovery/scan.h"

namespace kovo::netdiscovery {
namespace {

TEST(RunNetworkScanTest, AnIPv6SubnetIsScannedAndFindsNothing) {
  const auto r = runNetworkScan("2001:db8::1/64", {});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->subnet, "2001:db8::/64");
  EXPECT_EQ(r->agent_ip, "");
  EXPECT_TRUE(r->devices.empty());
  EXPECT_TRUE(r->links.empty());
}

TEST(RunNetworkScanTest, ASlash32IsSweptWhole) {
  // 127.0.0.1 refuses what it does not serve, so it is live; the explicit
  // subnet names no agent address, so it is not left out.
  const auto r = runNetworkScan("127.0.0.1/32", {"public"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->subnet, "127.0.0.1/32");
  ASSERT_EQ(r->devices.size(), 1u);
  const Device& d = r->devices[0];
  EXPECT_EQ(d.ip, "127.0.0.1");
  EXPECT_FALSE(d.type.empty());
  EXPECT_TRUE(std::is_sorted(d.open_ports.begin(), d.open_ports.end()));
  EXPECT_TRUE(d.hostname.empty() || d.hostname.back() != '.') << d.hostname;
}

}  // namespace
}  // namespace kovo::netdiscovery
