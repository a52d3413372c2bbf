#include "netdevices/mikrotik.h"

#include <limits>

#include "base/text.h"
#include "netdevices/vendor_common.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
  return (b != 0 && a > kMax / b) ? kMax : a * b;
}

}  // namespace

std::int64_t mikrotikDurationSec(std::string_view text) {
  std::int64_t sum = 0;
  std::int64_t number = 0;  // the digit run so far; an unreadable (too long) run is 0
  bool overflow = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      const int d = c - '0';
      if (!overflow && number > (kMax - d) / 10) overflow = true;
      if (!overflow) number = number * 10 + d;
      continue;
    }
    const std::int64_t value = overflow ? 0 : number;
    number = 0;
    overflow = false;
    std::int64_t factor = 0;
    switch (c) {
      case 'w': factor = 604'800; break;
      case 'd': factor = 86'400; break;
      case 'h': factor = 3'600; break;
      case 'm': factor = 60; break;
      case 's': factor = 1; break;
      default: break;
    }
    sum = saturatingAdd(sum, saturatingMul(value, factor));
  }
  return sum;
}

void readMikroTikResource(const json& resource, portal::NetworkDeviceSample& sample) {
  if (const auto cpu = intAt(resource, {"cpu-load"})) sample.CPUPct = *cpu;
  const auto total = numAt(resource, {"total-memory"});
  const auto free = numAt(resource, {"free-memory"});
  if (total && free && *total > 0) {
    if (const auto pct = truncToInt64((*total - *free) / *total * 100)) sample.MemPct = *pct;
  }
  if (const auto it = resource.find("uptime"); it != resource.end() && it->is_string()) {
    const std::int64_t seconds = mikrotikDurationSec(it->get_ref<const std::string&>());
    if (seconds > 0) sample.UptimeSec = seconds;
  }
}

void readMikroTikInterfaces(const json& list, portal::NetworkDeviceSample& sample) {
  std::int64_t running = 0, total = 0;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    ++total;
    const auto it = entry.find("running");
    if (it != entry.end() && it->is_string() &&
        equalsIgnoreCaseAscii(it->get_ref<const std::string&>(), "true"))
      ++running;
  }
  if (total > 0) {
    sample.InterfacesUp = running;
    sample.InterfacesTotal = total;
  }
}

void readMikroTikPeers(const json& list, portal::NetworkDeviceSample& sample) {
  std::int64_t established = 0;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("state");
    if (it != entry.end() && it->is_string() &&
        toLowerAscii(it->get_ref<const std::string&>()).find("established") != std::string::npos)
      ++established;
  }
  sample.VPNTunnelsUp = established;
  sample.VPNTunnelsTotal = static_cast<std::int64_t>(list.size());
}

portal::NetworkDeviceSample pollMikroTik(const portal::NetworkDevice& device,
                                         const MikroTikSettings& settings) {
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  auto origin = deviceOrigin(device.Host, device.Port, 443);
  if (!origin) {
    sample.Error = origin.error().message();
    return sample;
  }
  const std::string base = *origin + "/rest";
  const auto client = makeDeviceClient(device, {settings.requestTimeout, false});
  const platform::HttpHeaders auth = {
      {"Authorization", basicAuthorization(device.Username, device.Password)}};

  auto resource = getJson(*client, base, "/system/resource", AnswerShape::kObject, true, auth);
  if (!resource) {
    sample.Error = resource.error().message();
    return sample;
  }
  readMikroTikResource(*resource, sample);
  sample.Payload["resource"] = std::move(*resource);

  if (auto list = getJson(*client, base, "/interface", AnswerShape::kList, false, auth)) {
    readMikroTikInterfaces(*list, sample);
    sample.Payload["interfaces"] = std::move(*list);
  }
  if (auto list = getJson(*client, base, "/ip/ipsec/active-peers", AnswerShape::kList, false, auth)) {
    readMikroTikPeers(*list, sample);
    sample.Payload["ipsec_peers"] = std::move(*list);
  }
  // Only counted: a busy router's table is large, so it is never built.
  platform::HttpRequest request{"GET", base + "/ip/firewall/connection", auth, std::nullopt};
  request.headers.emplace_back("Accept", "application/json");
  if (auto response = client->send(request); response && response->status < 300) {
    if (const auto count = countListElements(response->body)) sample.ActiveSessions = *count;
  }
  sample.OK = true;
  return sample;
}

}  // namespace kovo::netdevices
