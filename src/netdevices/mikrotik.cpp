#include "netdevices/mikrotik.h"

#include <limits>

#include "base/text.h"
#include "netdevices/poll.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Counts the elements of the outermost list; nothing is kept.
class ListCounter : public nlohmann::json_sax<json> {
 public:
  std::int64_t count = 0;
  bool topIsList = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;

 private:
  bool scalar() {
    if (depth_ == 0) return false;  // a bare value is no list
    if (depth_ == 1) ++count;
    return true;
  }
  bool open(bool list) {
    if (depth_ == 0) {
      if (!list) return false;
      topIsList = true;
    } else if (depth_ == 1) {
      ++count;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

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
    if (const auto pct = truncateToInt64((*total - *free) / *total * 100)) sample.MemPct = *pct;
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

Result<std::int64_t> countListElements(std::string_view text) {
  ListCounter counter;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &counter);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!ok) {
    if (!counter.error.empty()) return fail(counter.error);
    return fail("want a list");
  }
  if (!counter.topIsList) return fail("want a list");
  return counter.count;
}

portal::NetworkDeviceSample pollMikroTik(const portal::NetworkDevice& device,
                                         const PollSettings& settings) {
  auto opened = openDeviceHttp(device, "/rest", settings);
  // A host holding user information names the password in its error.
  if (!opened)
    return failedSample(device, redactSecrets(opened.error().message(), deviceSecrets(device)));
  DeviceHttp& http = *opened;
  const platform::HttpHeaders headers = {
      {"Authorization", basicAuthHeader(device.Username, device.Password)},
      {"Accept", "application/json"}};
  const auto get = [&](std::string path, JsonShape shape, bool authRejected) {
    return http.requestJson({"GET", std::move(path), headers, std::nullopt}, {shape, authRejected});
  };

  auto resource = get("/system/resource", JsonShape::kObject, true);
  if (!resource) return failedSample(device, resource.error().message());
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  readMikroTikResource(*resource, sample);
  sample.Payload["resource"] = std::move(*resource);

  if (auto list = get("/interface", JsonShape::kList, false)) {
    readMikroTikInterfaces(*list, sample);
    sample.Payload["interfaces"] = std::move(*list);
  }
  if (auto list = get("/ip/ipsec/active-peers", JsonShape::kList, false)) {
    readMikroTikPeers(*list, sample);
    sample.Payload["ipsec_peers"] = std::move(*list);
  }
  // Only counted, never built.
  if (auto response = http.send({"GET", "/ip/firewall/connection", headers, std::nullopt});
      response && response->status < 300) {
    if (const auto count = countListElements(response->body)) sample.ActiveSessions = *count;
  }
  sample.OK = true;
  return sample;
}

}  // namespace kovo::netdevices
