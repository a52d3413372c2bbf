#include "netdevices/unifi.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "netdevices/poll.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

constexpr std::string_view kOsLogin = "/api/auth/login";
constexpr std::string_view kClassicLogin = "/api/login";

const json* dataList(const json& answer) {
  const auto it = answer.find("data");
  if (it == answer.end() || !it->is_array()) return nullptr;
  return &*it;
}

const std::string* textMember(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

Result<UniFiSession> unifiLogin(const portal::NetworkDevice& device, const PollSettings& settings,
                                const UniFiPorts& ports) {
  auto validHost = urlHost(device.Host);
  // A host holding user information names the password in its error.
  if (!validHost) return fail(redactSecrets(validHost.error().message(), deviceSecrets(device)));
  const std::string& host = *validHost;
  std::vector<std::pair<std::int64_t, std::string_view>> attempts;
  if (device.Port != 0) {
    RETURN_IF_ERROR(checkDevicePort(device.Port));
    attempts = {{device.Port, kOsLogin}, {device.Port, kClassicLogin}};
  } else {
    attempts = {{ports.console, kOsLogin},
                {ports.classic, kClassicLogin},
                {ports.console, kClassicLogin},
                {ports.classic, kOsLogin}};
  }
  // The body carries the password: built once, never shown.
  const std::string body =
      json{{"username", device.Username}, {"password", device.Password}, {"remember", true}}.dump();
  DeviceHttp http(makeDeviceClient(device, settings, /*cookies=*/true), "", deviceSecrets(device));
  std::string lastFailure;
  for (const auto& [port, loginPath] : attempts) {
    const std::string base = "https://" + host + ":" + std::to_string(port);
    http.setBaseUrl(base);
    auto response = http.send(
        {"POST", std::string(loginPath),
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, body});
    if (!response) {
      lastFailure = "connect " + base + ": " + response.error().message();
      continue;
    }
    const int status = response->status;
    const std::string where = base + std::string(loginPath);
    if (status == 200 || status == 204) {
      return UniFiSession{std::move(http), loginPath == kOsLogin ? "/proxy/network/api/s/default"
                                                                 : "/api/s/default"};
    }
    if (status == 401 || status == 403) {
      return fail("auth rejected (HTTP " + std::to_string(status) + ") at " + where +
                  " — use a read-only Limited Admin WITHOUT 2FA");
    }
    lastFailure = "login HTTP " + std::to_string(status) + " at " + where;
  }
  return fail("could not log in (" + lastFailure +
              "). UniFi OS routers (UDM/UDR/UXG) use port 443; classic controllers use 8443 — set "
              "the right port on the device, or leave Port blank to auto-try both");
}

void readUniFiSysinfo(const json& sysinfo, portal::NetworkDeviceSample& sample) {
  const json* data = dataList(sysinfo);
  if (data == nullptr || data->empty() || !data->front().is_object()) return;
  if (const auto v = intAt(data->front(), {"uptime"})) sample.UptimeSec = *v;
}

void readUniFiHealth(const json& health, portal::NetworkDeviceSample& sample) {
  const json* data = dataList(health);
  if (data == nullptr) return;
  std::int64_t up = 0, total = 0;
  for (const json& e : *data) {
    if (!e.is_object()) continue;
    const std::string* subsystem = textMember(e, "subsystem");
    if (subsystem == nullptr) continue;
    if (*subsystem == "wan" || *subsystem == "lan" || *subsystem == "wlan") {
      ++total;
      const std::string* status = textMember(e, "status");
      if (status != nullptr && equalsIgnoreCaseAscii(*status, "ok")) ++up;
    } else if (*subsystem == "vpn") {
      if (const auto users = intAt(e, {"num_user"})) {
        sample.VPNTunnelsUp = *users;
        sample.VPNTunnelsTotal = *users;
      }
    }
  }
  if (total > 0) {
    sample.InterfacesUp = up;
    sample.InterfacesTotal = total;
  }
}

void readUniFiDevices(const json& devices, portal::NetworkDeviceSample& sample) {
  const json* data = dataList(devices);
  if (data == nullptr) return;
  double cpuSum = 0, memSum = 0;
  std::int64_t cpuCount = 0, memCount = 0;
  for (const json& e : *data) {
    if (!e.is_object()) continue;
    if (const auto cpu = numAt(e, {"system-stats", "cpu"})) cpuSum += *cpu, ++cpuCount;
    if (const auto mem = numAt(e, {"system-stats", "mem"})) memSum += *mem, ++memCount;
  }
  if (cpuCount > 0) {
    if (const auto v = truncateToInt64(cpuSum / static_cast<double>(cpuCount))) sample.CPUPct = *v;
  }
  if (memCount > 0) {
    if (const auto v = truncateToInt64(memSum / static_cast<double>(memCount))) sample.MemPct = *v;
  }
}

void readUniFiClients(const json& clients, portal::NetworkDeviceSample& sample) {
  if (const json* data = dataList(clients))
    sample.ActiveSessions = static_cast<std::int64_t>(data->size());
}

portal::NetworkDeviceSample pollUniFi(const portal::NetworkDevice& device,
                                      const PollSettings& settings) {
  return pollUniFi(device, settings, UniFiPorts{});
}

portal::NetworkDeviceSample pollUniFi(const portal::NetworkDevice& device,
                                      const PollSettings& settings, const UniFiPorts& ports) {
  auto session = unifiLogin(device, settings, ports);
  if (!session) return failedSample(device, session.error().message());
  DeviceHttp& http = session->http;
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  const auto read = [&](std::string_view leaf) {
    return http.requestJson({"GET", session->sitePath + std::string(leaf),
                             {{"Accept", "application/json"}}, std::nullopt},
                            {JsonShape::kObject, false});
  };
  if (auto doc = read("/stat/sysinfo")) {
    readUniFiSysinfo(*doc, sample);
    sample.Payload["sysinfo"] = std::move(*doc);
  }
  if (auto doc = read("/stat/health")) {
    readUniFiHealth(*doc, sample);
    sample.Payload["health"] = std::move(*doc);
  }
  if (auto doc = read("/stat/device")) {
    readUniFiDevices(*doc, sample);
    sample.Payload["devices"] = std::move(*doc);
  }
  if (auto doc = read("/stat/sta")) {
    readUniFiClients(*doc, sample);
    sample.Payload["clients"] = std::move(*doc);
  }
  (void)http.send({"POST", "/api/logout", {}, std::nullopt});
  sample.OK = true;
  return sample;
}

}  // namespace kovo::netdevices
