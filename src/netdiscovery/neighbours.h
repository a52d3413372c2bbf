// The ARP table and the default gateway as the subnet scan reads them.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kovo::netdiscovery {

// Address to normalised MAC from lines that each hold an IPv4 address and a
// hardware address (the first of each in the line); broadcast, multicast,
// network and link-local entries are left out; a later line for an address
// replaces an earlier one.
std::map<std::string, std::string> parseArpTable(std::string_view text);

std::map<std::string, std::string> readARPTable();

// The next hop of the lowest-metric IPv4 default route; empty when none.
std::string defaultGateway();

}  // namespace kovo::netdiscovery
