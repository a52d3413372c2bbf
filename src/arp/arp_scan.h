// The arp_scan command: the IP-to-MAC tables of the worklist's gateways,
// each asked through what its vendor offers (a UniFi controller's client
// and device lists, the RouterOS ARP table, the SonicOS ARP report, or the
// SNMP ipNetToMedia table), uploaded as one report.
#pragma once

#include <chrono>
#include <vector>

#include "arp/readers.h"
#include "base/error.h"
#include "commands/dispatch.h"
#include "netdevices/device_client.h"
#include "netdevices/unifi.h"
#include "portal/network_device.h"

namespace kovo::arp {

struct ArpSettings {
  // MikroTik and SonicWall: 20 seconds per request.
  netdevices::PollSettings http{.requestTimeout = std::chrono::milliseconds(20'000)};
  netdevices::PollSettings unifi;  // the UniFi login's 15 seconds
  netdevices::UniFiPorts unifiPorts;
  std::chrono::milliseconds snmpTimeout{5'000};  // per attempt, one retry
};

// Entries without gateway_device_id; an error names why none could be read.
[[nodiscard]] Result<std::vector<ARPEntry>> arpFromVendor(const portal::NetworkDevice& device,
                                                          const ArpSettings& settings = {});
[[nodiscard]] Result<std::vector<ARPEntry>> arpFromUniFi(const portal::NetworkDevice& device,
                                                         const ArpSettings& settings = {});
[[nodiscard]] Result<std::vector<ARPEntry>> arpFromMikroTik(const portal::NetworkDevice& device,
                                                            const ArpSettings& settings = {});
[[nodiscard]] Result<std::vector<ARPEntry>> arpFromSonicWall(const portal::NetworkDevice& device,
                                                             const ArpSettings& settings = {});
[[nodiscard]] Result<std::vector<ARPEntry>> arpFromSNMP(const portal::NetworkDevice& device,
                                                        const ArpSettings& settings = {});

// The arp_scan handler (the payload is ignored).
commands::Outcome doARPScan(const commands::CommandContext& context,
                            const ArpSettings& settings = {});

}  // namespace kovo::arp
