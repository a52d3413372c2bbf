// Subnets as the scan sees them: CIDR text, the local subnet of the first
// usable interface, and the addresses a sweep covers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo.h"

namespace kovo::netdiscovery {

// An IPv4 or IPv6 network; the address has its host bits cleared.
struct Network {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  int prefix = 0;

  std::string cidr() const;  // "192.168.1.0/24", "2001:db8::/64"
  bool contains(std::uint32_t ipv4) const;
  bool operator==(const Network&) const = default;
};

// parseIPv4 (classify.h) as a number.
std::optional<std::uint32_t> ipv4Value(std::string_view text);
std::string ipv4Text(std::uint32_t address);

// "address/prefix" with the host bits cleared; nothing when it is not CIDR.
std::optional<Network> parseCidr(std::string_view text);

struct PickedSubnet {
  std::optional<Network> network;
  std::string agentIp;  // empty for an explicit subnet
};

// An explicit CIDR text, or the subnet of the first IPv4 address of the
// first up, non-loopback interface (prefixes wider than /22 narrowed to the
// /24 around the address).
PickedSubnet pickSubnet(std::string_view subnet, const std::vector<platform::NetworkAdapter>& adapters);
PickedSubnet pickSubnet(std::string_view subnet);

// The network's IPv4 addresses from its first one upwards, at most max of
// them, then without the first and last entry when there are more than two.
// IPv6 networks yield none.
std::vector<std::string> hostsIn(const Network& network, std::size_t max);

}  // namespace kovo::netdiscovery
