// The UniFi controller login and poll. A UniFi OS console answers its
// network application under /proxy/network on 443, a classic controller on
// 8443: the login tries addresses in a fixed order and keeps the session
// in the client's cookie store, which every later request sends back.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "netdevices/device_client.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

// The ports tried when the device names none: a UniFi OS console's and a
// classic controller's (tests move them to ports of their own).
struct UniFiPorts {
  std::int64_t console = 443;
  std::int64_t classic = 8443;
};

struct UniFiSession {
  DeviceHttp http;       // base URL "https://host:port"; its cookie store holds the session
  std::string sitePath;  // "/proxy/network/api/s/default" or "/api/s/default"
};

// The login attempts in order; a refusal (401/403) ends them at once.
[[nodiscard]] Result<UniFiSession> unifiLogin(const portal::NetworkDevice& device,
                                              const PollSettings& settings = {},
                                              const UniFiPorts& ports = {});

portal::NetworkDeviceSample pollUniFi(const portal::NetworkDevice& device,
                                      const PollSettings& settings = {});
portal::NetworkDeviceSample pollUniFi(const portal::NetworkDevice& device,
                                      const PollSettings& settings, const UniFiPorts& ports);

// The readers of the site answers, each filling its fields of the sample.
void readUniFiSysinfo(const nlohmann::json& sysinfo, portal::NetworkDeviceSample& sample);
void readUniFiHealth(const nlohmann::json& health, portal::NetworkDeviceSample& sample);
void readUniFiDevices(const nlohmann::json& devices, portal::NetworkDeviceSample& sample);
void readUniFiClients(const nlohmann::json& clients, portal::NetworkDeviceSample& sample);

}  // namespace kovo::netdevices
