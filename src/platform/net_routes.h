// What the subnet scan asks the system about its network: the IPv4
// neighbour (ARP) table, the default route, reverse name lookups, and room
// for the sockets a scan holds open at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovo::platform {

// Lines that each name an IPv4 address and its hardware address, for a
// reader that picks the two out of each line. Windows: the output of
// "arp -a" (12 seconds at most). Linux: the rows of /proc/net/arp whose
// entry is complete, so addresses that never answered stay out. Empty when
// the table cannot be read.
std::string neighbourTableText();

// The next hop of the IPv4 default route with the lowest metric; empty
// when there is none. Windows asks PowerShell's Get-NetRoute (6 seconds at
// most); Linux reads /proc/net/route.
std::string defaultGateway();

// The first name the system resolver gives for the IPv4 address, as
// returned; nothing when the lookup fails or names nothing.
std::optional<std::string> reverseLookup(const std::string& ipv4);

// Raises this process's soft limit on open descriptors to at least wanted
// where the hard limit allows (POSIX; Windows has no such limit).
void ensureOpenFileLimit(std::uint64_t wanted);

namespace procnet {
// /proc/net/arp: "address hardware-address" per complete (ATF_COM) row.
std::string completeArpRows(std::string_view procNetArp);
// /proc/net/route: the gateway of the up default route (destination and
// mask 0) with the lowest metric, dotted; empty when none.
std::string defaultGatewayFromRoutes(std::string_view procNetRoute);
}  // namespace procnet

}  // namespace kovo::platform
