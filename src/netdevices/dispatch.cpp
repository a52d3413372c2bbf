#include <array>

#include "base/text.h"
#include "netdevices/fortinet.h"
#include "netdevices/meraki.h"
#include "netdevices/mikrotik.h"
#include "netdevices/paloalto.h"
#include "netdevices/poll.h"
#include "netdevices/sonicwall.h"
#include "netdevices/unifi.h"
#include "snmp/device_poll.h"

namespace kovo::netdevices {

namespace {

portal::NetworkDeviceSample snmpPoll(const portal::NetworkDevice& device, const PollSettings&) {
  return snmp::pollSNMP(device);
}

// Vendor (lower case) -> poller, in plain sight.
constexpr std::array kPollers = {
    PollerEntry{"unifi", "pollUniFi", pollUniFi},
    PollerEntry{"fortinet", "pollFortinet", pollFortinet},
    PollerEntry{"mikrotik", "pollMikroTik", pollMikroTik},
    PollerEntry{"paloalto", "pollPaloAlto", pollPaloAlto},
    PollerEntry{"sonicwall", "pollSonicWall", pollSonicWall},
    PollerEntry{"cisco_meraki", "pollMeraki", pollMeraki},
    PollerEntry{"netgear", "pollSNMP", snmpPoll},
    PollerEntry{"pfsense", "pollSNMP", snmpPoll},
    PollerEntry{"hp_aruba", "pollSNMP", snmpPoll},
    PollerEntry{"dell_switch", "pollSNMP", snmpPoll},
    PollerEntry{"snmp_generic", "pollSNMP", snmpPoll},
    PollerEntry{"cisco_catalyst", "pollSNMP", snmpPoll},
};

}  // namespace

const PollerEntry* findPoller(std::string_view vendor) {
  const std::string lower = toLowerAscii(vendor);
  for (const PollerEntry& entry : kPollers) {
    if (entry.vendor == lower) return &entry;
  }
  return nullptr;
}

portal::NetworkDeviceSample failedSample(const portal::NetworkDevice& device, std::string error) {
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  sample.OK = false;
  sample.Error = std::move(error);
  return sample;
}

portal::NetworkDeviceSample pollNetworkDevice(const portal::NetworkDevice& device,
                                              const PollSettings& settings) {
  const PollerEntry* entry = findPoller(device.Vendor);
  if (entry == nullptr) return failedSample(device, "vendor not implemented: " + device.Vendor);
  portal::NetworkDeviceSample sample = entry->poll(device, settings);
  sample.DeviceID = device.ID;
  return sample;
}

}  // namespace kovo::netdevices
