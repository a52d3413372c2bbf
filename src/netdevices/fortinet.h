// The FortiGate poll: four FortiOS REST monitor answers, read with an API
// token, into one sample.
#pragma once

#include <nlohmann/json.hpp>

#include "netdevices/device_client.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

portal::NetworkDeviceSample pollFortinet(const portal::NetworkDevice& device,
                                         const PollSettings& settings = {});

// Each answer's fields into the sample (payload aside); answers of another
// shape leave their fields absent.
void readFortinetResource(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);
void readFortinetStatus(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);
void readFortinetInterfaces(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);
void readFortinetIpsec(const nlohmann::json& answer, portal::NetworkDeviceSample& sample);

}  // namespace kovo::netdevices
