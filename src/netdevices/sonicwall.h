// The SonicWall poll: a SonicOS API session opened with Basic credentials
// (POST /auth) and closed at the end (DELETE /auth); the system, interface,
// VPN and session reports, whose shapes vary by firmware, so interfaces and
// tunnels are counted wherever they sit in the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "netdevices/device_client.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

portal::NetworkDeviceSample pollSonicWall(const portal::NetworkDevice& device,
                                          const PollSettings& settings = {});

struct UpTotal {
  std::int64_t up = 0, total = 0;
  bool operator==(const UpTotal&) const = default;
};

// Objects in lists, at any depth: an "interface" member, or a "name" with a
// non-null "status" or "link", counts toward the total; a "status" and a
// "link" reading "up" (any case) count toward up.
UpTotal countInterfaces(const nlohmann::json& answer);
// Objects in lists, at any depth: a "peer" member counts toward the total;
// a "state" of "active" or "up" (any case) toward up.
UpTotal countVPNTunnels(const nlohmann::json& answer);

// Every object that is an element of a list, anywhere below root, in
// document order: each such object before what lies inside it.
void forEachListObject(const nlohmann::json& root,
                       const std::function<void(const nlohmann::json&)>& visit);

// The readers of the system answers, filling CPU, memory and uptime.
void readSonicWallSystem(const nlohmann::json& system, portal::NetworkDeviceSample& sample);
void readSonicWallSystemStatus(const nlohmann::json& status, portal::NetworkDeviceSample& sample);

}  // namespace kovo::netdevices
