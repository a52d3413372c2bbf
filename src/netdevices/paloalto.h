// The Palo Alto poll: four PAN-OS XML API operational commands with an API
// key; the answers are kept (cut) in the payload and a few facts read from
// them.
#pragma once

#include <cstdint>
#include <string_view>

#include "netdevices/device_client.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

portal::NetworkDeviceSample pollPaloAlto(const portal::NetworkDevice& device,
                                         const PollSettings& settings = {});

// "12 days, 3:04:05" -> seconds; 0 when unreadable (or past 64 bits).
std::int64_t panUptimeSec(std::string_view text);

// Each answer into the sample: payload keys and fields.
void readPanSystemInfo(std::string_view answer, portal::NetworkDeviceSample& sample);
void readPanResources(std::string_view answer, portal::NetworkDeviceSample& sample);
void readPanInterfaces(std::string_view answer, portal::NetworkDeviceSample& sample);
void readPanIpsec(std::string_view answer, portal::NetworkDeviceSample& sample);

}  // namespace kovo::netdevices
