// What the subnet scan asks a device over SNMP v2c: its system name and
// description, and its LLDP neighbours, trying each community in turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "snmp/message.h"

namespace kovo::netdiscovery {

// One topology edge of the scan report.
struct Link {
  std::string local_ip;
  std::string local_port;
  std::string remote_name;
  std::string remote_port;  // always empty
  std::string via = "lldp";

  bool operator==(const Link&) const = default;
  void writeJson(JsonWriter& w) const;
};

// The discovery session: port 161, 2 seconds per attempt, 1 retry, at most
// 60 names per request. Tests point it at a port of their own.
struct DiscoveryTarget {
  std::uint16_t port = 161;
  std::chrono::milliseconds timeout{2000};
};

struct SysIdentity {
  std::string name;
  std::string description;
  bool ok = false;
};

// sysName.0 and sysDescr.0 in one GET with the first community that
// answers with bindings.
SysIdentity snmpSys(const std::string& address, const std::vector<std::string>& communities,
                    const DiscoveryTarget& target = {});

// The lldpRemSysName walk: one link per non-empty name, local port from
// the entry's index. Communities are tried until one walk ends cleanly;
// links found by a walk that failed part way are kept.
std::vector<Link> snmpLLDP(const std::string& address, const std::vector<std::string>& communities,
                           const DiscoveryTarget& target = {});

// A value as trimmed text: byte strings as they are, numbers in decimal,
// object identifiers dotted with a leading ".", IpAddress dotted. A value
// the device did not return (NULL, noSuchObject, noSuchInstance,
// endOfMibView) is the empty text, so that the callers' fall-backs apply.
std::string snmpStr(const snmp::VarBind& binding);

}  // namespace kovo::netdiscovery
