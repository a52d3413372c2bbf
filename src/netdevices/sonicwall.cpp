#include "netdevices/sonicwall.h"

#include <functional>
#include <vector>

#include "base/text.h"
#include "netdevices/poll.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

bool textIs(const json& object, std::string_view key, std::string_view word) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() &&
         equalsIgnoreCaseAscii(it->get_ref<const std::string&>(), word);
}

bool nonNull(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

}  // namespace

void forEachListObject(const json& root, const std::function<void(const json&)>& visit) {
  // An explicit stack: an answer nested deep cannot exhaust the call stack.
  struct Item {
    const json* value;
    bool inList;
  };
  std::vector<Item> pending{{&root, false}};
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    const json& value = *item.value;
    if (value.is_object()) {
      if (item.inList) visit(value);
      std::vector<const json*> members;
      for (const auto& member : value) members.push_back(&member);
      for (auto it = members.rbegin(); it != members.rend(); ++it) pending.push_back({*it, false});
    } else if (value.is_array()) {
      for (auto it = value.rbegin(); it != value.rend(); ++it) pending.push_back({&*it, true});
    }
  }
}

UpTotal countInterfaces(const json& answer) {
  UpTotal counts;
  forEachListObject(answer, [&](const json& e) {
    if (e.contains("interface")) ++counts.total;
    if (e.contains("name") && (nonNull(e, "status") || nonNull(e, "link"))) ++counts.total;
    if (textIs(e, "status", "up")) ++counts.up;
    if (textIs(e, "link", "up")) ++counts.up;
  });
  return counts;
}

UpTotal countVPNTunnels(const json& answer) {
  UpTotal counts;
  forEachListObject(answer, [&](const json& e) {
    if (e.contains("peer")) ++counts.total;
    if (textIs(e, "state", "active") || textIs(e, "state", "up")) ++counts.up;
  });
  return counts;
}

void readSonicWallSystem(const json& system, portal::NetworkDeviceSample& sample) {
  if (const auto v = intAt(system, {"system", "cpu_usage_percent"})) sample.CPUPct = *v;
  if (const auto v = intAt(system, {"system", "memory_used_percent"})) sample.MemPct = *v;
  if (const auto v = intAt(system, {"system", "uptime"})) sample.UptimeSec = *v;
}

void readSonicWallSystemStatus(const json& status, portal::NetworkDeviceSample& sample) {
  if (const auto v = intAt(status, {"cpu", "average"})) sample.CPUPct = *v;
  if (const auto v = intAt(status, {"memory", "ram_used_percent"})) sample.MemPct = *v;
  if (const auto v = intAt(status, {"uptime_sec"})) sample.UptimeSec = *v;
}

portal::NetworkDeviceSample pollSonicWall(const portal::NetworkDevice& device,
                                          const PollSettings& settings) {
  auto opened = openDeviceHttp(device, "/api/sonicos", settings);
  // A host holding user information names the password in its error.
  if (!opened)
    return failedSample(device, redactSecrets(opened.error().message(), deviceSecrets(device)));
  DeviceHttp& http = *opened;

  // Credentials go with the login only; the firewall ties what follows to it.
  auto login = http.send({"POST",
                          "/auth",
                          {{"Authorization", basicAuthHeader(device.Username, device.Password)},
                           {"Content-Type", "application/json"},
                           {"Accept", "application/json"}},
                          std::string("{}")});
  if (!login) return failedSample(device, wrap("connect", login.error()).message());
  const int status = login->status;
  if (status == 401 || status == 403)
    return failedSample(device, "auth rejected (HTTP " + std::to_string(status) + ")");
  if (status >= 300) return failedSample(device, "auth HTTP " + std::to_string(status));

  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  const auto read = [&](std::string path) {
    return http.requestJson({"GET", std::move(path), {{"Accept", "application/json"}}, std::nullopt},
                            {JsonShape::kObject, false});
  };
  if (auto system = read("/reporting/system")) {
    readSonicWallSystem(*system, sample);
    sample.Payload["system"] = std::move(*system);
  } else if (auto fallback = read("/system-status")) {
    readSonicWallSystemStatus(*fallback, sample);
    sample.Payload["system_status"] = std::move(*fallback);
  }
  if (auto interfaces = read("/reporting/interfaces")) {
    if (const UpTotal c = countInterfaces(*interfaces); c.total > 0) {
      sample.InterfacesUp = c.up;
      sample.InterfacesTotal = c.total;
    }
    sample.Payload["interfaces"] = std::move(*interfaces);
  }
  if (auto vpn = read("/reporting/vpn")) {
    if (const UpTotal c = countVPNTunnels(*vpn); c.total > 0) {
      sample.VPNTunnelsUp = c.up;
      sample.VPNTunnelsTotal = c.total;
    }
    sample.Payload["vpn"] = std::move(*vpn);
  }
  if (auto sessions = read("/reporting/sessions")) {
    if (const auto v = intAt(*sessions, {"count"})) sample.ActiveSessions = *v;
    sample.Payload["sessions"] = std::move(*sessions);
  }
  sample.OK = true;
  (void)http.send({"DELETE", "/auth", {}, std::nullopt});
  return sample;
}

}  // namespace kovo::netdevices
