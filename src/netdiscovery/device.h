// The subnet scan's report records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "netdiscovery/snmp_identity.h"

namespace kovo::netdiscovery {

struct Device {
  std::string ip;
  std::string mac;       // from the ARP table, normalised; empty when absent
  std::string hostname;  // reverse DNS, trailing dots removed
  std::vector<int> open_ports;  // ascending; written as null when empty
  std::string type;
  std::string snmp_name;
  std::string snmp_descr;

  bool operator==(const Device&) const = default;
  // tags is never filled and always written as null.
  void writeJson(JsonWriter& w) const;
};

struct ScanResult {
  std::string subnet;    // CIDR, host bits cleared
  std::string agent_ip;  // empty for an explicit subnet
  std::string gateway;
  std::int64_t duration_ms = 0;
  std::vector<Device> devices;  // ascending by address; null when empty
  std::vector<Link> links;      // null when empty

  void writeJson(JsonWriter& w) const;
};

}  // namespace kovo::netdiscovery
