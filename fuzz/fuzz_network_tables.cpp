// The subnet scan's readers of system tables and subnet texts: ARP table
// lines (arp -a, /proc/net/arp), /proc/net/route and CIDR text.
#include "fuzz_input.h"
#include "netdiscovery/neighbours.h"
#include "netdiscovery/subnet.h"
#include "platform/net_routes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nd = kovo::netdiscovery;
  const auto [selector, text] = kovo::fuzz::select(data, size, 4);
  switch (selector) {
    case 0:
      for (const auto& [ip, mac] : nd::parseArpTable(text)) {
        kovo::fuzz::require(!ip.empty() && !mac.empty(), "entries name both");
      }
      break;
    case 1:
      (void)nd::parseArpTable(kovo::platform::procnet::completeArpRows(text));
      break;
    case 2:
      (void)kovo::platform::procnet::defaultGatewayFromRoutes(text);
      break;
    default:
      if (const auto n = nd::parseCidr(text)) {
        // What parses writes back to text that parses to the same network.
        kovo::fuzz::require(nd::parseCidr(n->cidr()) == n, "CIDR round trip");
        const auto hosts = nd::hostsIn(*n, 1024);
        kovo::fuzz::require(hosts.size() <= 1024, "the address cap");
      }
      break;
  }
  return 0;
}
