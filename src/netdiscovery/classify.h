// Device types for the subnet scan and the small helpers it uses to clean
// ARP data and order devices. All pure functions of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netdiscovery/device.h"

namespace kovo::netdiscovery {

// The first matching rule group over open ports, SNMP description and name
// and host name: "ip_phone", "ups", ..., "server", "unknown". Reads neither
// ip nor mac.
std::string classify(const Device& device);

// "-" becomes ":", lower case, one-digit groups get a leading "0"; groups
// of other lengths stay as they are.
std::string normMAC(std::string_view mac);

// True for an ARP entry the scan ignores: broadcast or multicast MAC,
// an address ending in .255 or .0, multicast, reserved or link-local space.
bool isBroadcastOrMcast(std::string_view ip, std::string_view mac);

// Numeric order of IPv4 addresses; byte-wise text order when either side
// is not one.
bool ipLess(std::string_view a, std::string_view b);

// Dotted decimal (four fields of 0-255 without leading zeros) or the
// IPv4-mapped IPv6 form (::ffff:a.b.c.d, ::ffff:0a0b:0c0d). The same text
// parses the same way on every target.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text);

}  // namespace kovo::netdiscovery
