// The two records that travel between the portal and the network-device
// pollers: one worklist entry and one poll result. They sit with the
// portal protocol rather than in netdevices/ because both the vendor
// pollers there and the SNMP poller (snmp/, which netdevices/ dispatches
// to) read and write them, and feature folders may not depend on each other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_writer.h"

namespace kovo::portal {

// Credentials (Password, APIToken, the SNMP pass phrases) live only in
// memory for one command: never written, logged or reported.
struct NetworkDevice {
  std::int64_t ID = 0;
  std::string Name;
  std::string Vendor;
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;
  std::string APIToken;
  std::int64_t VerifyTLS = 0;
  std::int64_t PollIntervalSec = 0;
  std::string SnmpVersion;
  std::string SnmpSecLevel;
  std::string SnmpAuthProto;
  std::string SnmpAuthPass;
  std::string SnmpPrivProto;
  std::string SnmpPrivPass;
  std::string SnmpContext;
};

// Missing keys and null read as zero or empty; a member of the wrong type
// is an error naming its key.
[[nodiscard]] Result<NetworkDevice> networkDeviceFromJson(const nlohmann::json& object);
// The "devices" list of a worklist answer's data; absent reads as empty.
[[nodiscard]] Result<std::vector<NetworkDevice>> networkDevicesFromJson(const nlohmann::json& data);

struct NetworkDeviceSample {
  std::int64_t DeviceID = 0;
  bool OK = false;
  std::optional<std::int64_t> CPUPct;
  std::optional<std::int64_t> MemPct;
  std::optional<std::int64_t> UptimeSec;
  std::optional<std::int64_t> ActiveSessions;
  std::optional<std::int64_t> VPNTunnelsUp;
  std::optional<std::int64_t> VPNTunnelsTotal;
  std::optional<std::int64_t> InterfacesUp;
  std::optional<std::int64_t> InterfacesTotal;
  std::map<std::string, nlohmann::json> Payload;
  std::string Error;

  // Optional numbers only when known, payload and error only when non-empty.
  void writeJson(JsonWriter& w) const;
};

}  // namespace kovo::portal
