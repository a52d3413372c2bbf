// The Meraki poll: one organisation through the vendor's cloud Dashboard
// API (version 1) with a Dashboard API key; the worklist entry's host
// carries the organisation identifier.
#pragma once

#include <nlohmann/json.hpp>

#include "netdevices/device_client.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

portal::NetworkDeviceSample pollMeraki(const portal::NetworkDevice& device,
                                       const PollSettings& settings = {});

// Each answer into the sample: its payload keys and fields.
void readMerakiDeviceStatuses(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);
void readMerakiUplinks(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);
void readMerakiClients(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);

// Whether the Dashboard API may send the key on to this redirect target:
// https only, the base URL's host itself, or (for a named host) another
// host under the same parent domain, as the API's regional hosts are.
bool merakiRedirectAllowed(std::string_view baseUrl, std::string_view target);

}  // namespace kovo::netdevices
