// The MikroTik poll: RouterOS REST API with Basic credentials on every
// request; CPU, memory and uptime from the system resource, running
// interfaces, established IPsec peers and the firewall's connection count.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "netdevices/device_client.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

portal::NetworkDeviceSample pollMikroTik(const portal::NetworkDevice& device,
                                         const PollSettings& settings = {});

// RouterOS durations ("1w2d3h4m5s"): each digit run times the unit letter
// that ends it; runs ended by other characters, and trailing digits, count
// nothing. Sums past the 64-bit range stop at its largest value.
std::int64_t mikrotikDurationSec(std::string_view text);

// The readers of the answers, each filling its fields of the sample.
void readMikroTikResource(const nlohmann::json& resource, portal::NetworkDeviceSample& sample);
void readMikroTikInterfaces(const nlohmann::json& list, portal::NetworkDeviceSample& sample);
void readMikroTikPeers(const nlohmann::json& list, portal::NetworkDeviceSample& sample);

// The number of elements of a top-level JSON list, counted without
// building it (a connection table runs to many thousands of entries); an
// error when the text is no JSON list.
[[nodiscard]] Result<std::int64_t> countListElements(std::string_view text);

}  // namespace kovo::netdevices
