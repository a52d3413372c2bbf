#include "netdevices/fortinet.h"

#include "base/text.h"
#include "netdevices/poll.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

constexpr std::string_view kNoToken =
    "FortiGate needs an API token (System \u2192 Admin \u2192 API Admin \u2192 Generate). Paste it "
    "in "
    "the API token field.";

const json* resultsOf(const json& answer) {
  if (!answer.is_object()) return nullptr;
  const auto it = answer.find("results");
  return it == answer.end() ? nullptr : &*it;
}

bool isUpText(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() &&
         equalsIgnoreCaseAscii(it->get_ref<const std::string&>(), "up");
}

}  // namespace

void readFortinetResource(const json& answer, portal::NetworkDeviceSample& sample) {
  const json* results = resultsOf(answer);
  if (results == nullptr || !results->is_object()) return;
  sample.CPUPct = intAt(*results, {"cpu", "current"});
  sample.MemPct = intAt(*results, {"memory", "current"});
  sample.ActiveSessions = intAt(*results, {"session", "current"});
}

void readFortinetStatus(const json& answer, portal::NetworkDeviceSample& sample) {
  const json* results = resultsOf(answer);
  if (results == nullptr || !results->is_object()) return;
  sample.UptimeSec = intAt(*results, {"uptime"});
}

void readFortinetInterfaces(const json& answer, portal::NetworkDeviceSample& sample) {
  const json* results = resultsOf(answer);
  if (results == nullptr || !results->is_array()) return;
  std::int64_t up = 0, total = 0;
  for (const json& element : *results) {
    if (!element.is_object()) continue;
    ++total;
    if (isUpText(element, "status")) ++up;
    if (isUpText(element, "link")) ++up;
  }
  if (total > 0) {
    sample.InterfacesUp = up;
    sample.InterfacesTotal = total;
  }
}

void readFortinetIpsec(const json& answer, portal::NetworkDeviceSample& sample) {
  const json* results = resultsOf(answer);
  if (results == nullptr || !results->is_array()) return;
  std::int64_t up = 0, total = 0;
  for (const json& tunnel : *results) {
    if (!tunnel.is_object()) continue;
    ++total;
    const auto proxies = tunnel.find("proxyid");
    if (proxies == tunnel.end() || !proxies->is_array()) continue;
    for (const json& proxy : *proxies) {
      if (proxy.is_object() && isUpText(proxy, "status")) {
        ++up;
        break;
      }
    }
  }
  if (total > 0) {
    sample.VPNTunnelsUp = up;
    sample.VPNTunnelsTotal = total;
  }
}

portal::NetworkDeviceSample pollFortinet(const portal::NetworkDevice& device,
                                         const PollSettings& settings) {
  if (device.APIToken.empty()) return failedSample(device, std::string(kNoToken));
  if (!isHeaderSafe(device.APIToken))
    return failedSample(device, std::string(kCredentialLineBreak));
  auto http = openDeviceHttp(device, "/api/v2/monitor", settings);
  if (!http) return failedSample(device, http.error().message());
  const platform::HttpHeaders headers{{"Accept", "application/json"},
                                      {"Authorization", "Bearer " + device.APIToken}};
  const auto request = [&](std::string path) {
    return http->requestJson(DeviceRequest{"GET", std::move(path), headers, std::nullopt});
  };

  auto resource = request("/system/resource/usage");
  if (!resource) return failedSample(device, resource.error().message());
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  readFortinetResource(*resource, sample);
  sample.Payload["resource"] = std::move(*resource);

  if (auto status = request("/system/status")) {
    readFortinetStatus(*status, sample);
    sample.Payload["status"] = std::move(*status);
  }
  if (auto interfaces = request("/system/interface")) {
    readFortinetInterfaces(*interfaces, sample);
    sample.Payload["interfaces"] = std::move(*interfaces);
  }
  if (auto ipsec = request("/vpn/ipsec")) {
    readFortinetIpsec(*ipsec, sample);
    sample.Payload["ipsec"] = std::move(*ipsec);
  }
  sample.OK = true;
  return sample;
}

}  // namespace kovo::netdevices
