// Pure readers of the gateways' answers: the UniFi client and device lists,
// the RouterOS ARP table, the SonicOS ARP report and the SNMP
// ipNetToMedia identifiers and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_writer.h"

namespace kovo::arp {

struct ARPEntry {
  std::int64_t GatewayDeviceID = 0;
  std::string IP;
  std::string MAC;
  std::int64_t VlanID = 0;
  std::string Interface;
  std::string Hostname;
  std::string DeviceType;
  std::string Subnet;

  // vlan_id, interface, hostname, device_type and subnet only when set.
  void writeJson(JsonWriter& w) const;
  bool operator==(const ARPEntry&) const = default;
};

// A valid IPv4 or IPv6 address (no zone) inside 10.0.0.0/8, 172.16.0.0/12,
// 192.168.0.0/16 or fc00::/7; an IPv4-mapped IPv6 address as its IPv4.
bool isPrivateAddress(std::string_view ip);

// The first 12 hexadecimal digits in a row once ":", "-" and "." are gone,
// as "aa:bb:cc:dd:ee:ff"; "" when there is none.
std::string macFromHostname(std::string_view hostname);

// The objects of a UniFi answer's "data" list (a null entry as an empty
// object); nothing for any other answer.
std::vector<nlohmann::json> unifiDataObjects(std::string_view body);

// Clients first, then network devices: private addresses only, MACs
// trimmed and lower case (or read from the host name), one entry per MAC
// (or per IP without one).
std::vector<ARPEntry> arpEntriesFromUniFi(const std::vector<nlohmann::json>& clients,
                                          const std::vector<nlohmann::json>& devices);

// The RouterOS /ip/arp list: entries with an address and a MAC that are
// not marked incomplete. An answer that is no list of objects: "parse: %w".
[[nodiscard]] Result<std::vector<ARPEntry>> arpEntriesFromMikroTik(std::string_view body);

// Every object in a list anywhere in a SonicOS ARP answer, in document
// order, with an address and a MAC. Values are read as text
// (netdevices::textOf) in the UniFi and SonicOS readers.
std::vector<ARPEntry> arpEntriesFromSonicWall(const nlohmann::json& answer);

// ".1.3.6.1.2.1.4.22.1.2.<ifIndex>.<a>.<b>.<c>.<d>": the interface index
// text and the address; nothing for another identifier.
struct NetToMediaKey {
  std::string ifIndex;
  std::string ip;
  bool operator==(const NetToMediaKey&) const = default;
};
std::optional<NetToMediaKey> netToMediaKey(std::string_view oid);

// The first 6 bytes as "00:1a:2b:3c:4d:5e"; "" when there are fewer.
std::string macFromOctets(std::string_view bytes);

}  // namespace kovo::arp
