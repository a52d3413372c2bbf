// The SNMP poll of one network device: identity and uptime, interfaces,
// CPU and memory (vendor objects, else host resources), Power over
// Ethernet and 802.1Q VLANs, as one NetworkDeviceSample.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal/network_device.h"
#include "snmp/session.h"

namespace kovo::snmp {

// Never fails: "connect: %s" and "scalar GET: %s" come back in the sample.
portal::NetworkDeviceSample pollSNMP(const portal::NetworkDevice& device);

struct IfRow {
  std::string Descr, Name, Alias;
  std::int64_t OperStatus = 0, AdminStatus = 0;
  std::uint64_t SpeedMbps = 0, InOctets = 0, OutOctets = 0;
};
std::map<std::int64_t, IfRow> walkInterfaces(Session& session);

struct OidProfile {
  std::string name, cpu, memUsed, memFree;  // empty where absent
};
OidProfile oidProfileFor(std::string_view vendor);

std::optional<std::int64_t> readCPU(const OidProfile& profile, Session& session);
std::optional<std::int64_t> readMem(const OidProfile& profile, Session& session);
std::optional<std::int64_t> hostResourcesCPU(Session& session);
std::optional<std::int64_t> hostResourcesMem(Session& session);

struct PoE {
  std::optional<nlohmann::json> main;  // budget_watts, consumption_watts
  std::vector<nlohmann::json> ports;
};
PoE walkPoE(Session& session);
std::string poePortIndex(std::string_view oid);

struct Vlans {
  std::vector<nlohmann::json> vlans;
  std::optional<std::map<std::string, std::int64_t>> portPvid;
};
Vlans walkVLANs(Session& session);

// The integer after the last ".", or 0 when that is not a decimal integer.
std::int64_t oidIndexInt(std::string_view oid);

// The IF-MIB and POWER-ETHERNET-MIB status words.
std::string ifStatusWord(std::int64_t status);
std::string poeStatusWord(std::int64_t status);

// A bulk walk as this poll uses it: errors end it quietly, and a first
// answer outside the subtree falls back to a GET of root itself.
void deviceWalk(Session& session, const Oid& root, const std::function<void(const VarBind&)>& visit);

}  // namespace kovo::snmp
