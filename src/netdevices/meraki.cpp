#include "netdevices/meraki.h"

#include "base/text.h"
#include "netdevices/poll.h"
#include "portal/client.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

constexpr int kMaxRedirects = 5;

std::string noKeyText() {
  return "Meraki needs a Dashboard API key. Generate one at " + std::string(kMerakiDashboardHost) +
         " \u2192 My Profile \u2192 API access, then paste it in the API token field.";
}
constexpr std::string_view kNoOrg =
    "Meraki needs the organisation ID in the Host field (numeric, find it in the dashboard URL "
    "after /o/).";

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The organisation as one path segment: an identifier is digits, and
// anything else cannot climb to another API path with the key.
std::string orgSegment(std::string_view org) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : org) {
    if (isUnreserved(c) && c != '.') {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += {'%', kDigits[b >> 4], kDigits[b & 0xf]};
    }
  }
  return out;
}

struct UrlParts {
  std::string scheme, host, rest;  // rest: ":port/path..." or "/path..."
};

std::optional<UrlParts> splitUrl(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlParts parts{toLowerAscii(url.substr(0, colon)), {}, {}};
  std::string_view after = url.substr(colon + 3);
  const auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  parts.host = toLowerAscii(host);
  parts.rest = std::string(after.substr(host.size()));
  return parts;
}

bool isNumericHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  for (char c : host) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

std::string_view parentDomain(std::string_view host) {
  const auto dot = host.find('.');
  return dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
}

void countStatus(const json& element, std::int64_t& online, std::int64_t& offline,
                 std::int64_t& alerting, std::int64_t& dormant) {
  const std::string status = toLowerAscii(memberText(element, "status"));
  if (status == "online")
    ++online;
  else if (status == "offline")
    ++offline;
  else if (status == "alerting")
    ++alerting;
  else if (status == "dormant")
    ++dormant;
}

}  // namespace

bool merakiRedirectAllowed(std::string_view baseUrl, std::string_view target) {
  const auto base = splitUrl(baseUrl);
  const auto to = splitUrl(target);
  if (!base || !to || to->scheme != "https" || to->host.empty()) return false;
  if (to->host == base->host) return true;
  if (isNumericHost(base->host) || isNumericHost(to->host)) return false;
  const std::string_view parent = parentDomain(base->host);
  // A parent of one label ("com") would let any host of that domain in.
  if (parent.find('.') == std::string_view::npos) return false;
  const std::string_view host = to->host;
  return host.size() > parent.size() + 1 && host.ends_with(parent) &&
         host[host.size() - parent.size() - 1] == '.';
}

void readMerakiDeviceStatuses(const json& answer, portal::NetworkDeviceSample& sample) {
  std::int64_t online = 0, offline = 0, alerting = 0, dormant = 0;
  if (answer.is_array()) {
    for (const json& element : answer) {
      if (element.is_object()) countStatus(element, online, offline, alerting, dormant);
    }
  }
  sample.Payload["devices_statuses"] = answer.is_array() ? answer : json();
  sample.Payload["online"] = online;
  sample.Payload["offline"] = offline;
  sample.Payload["alerting"] = alerting;
  sample.Payload["dormant"] = dormant;
  const std::int64_t counted = online + offline + alerting + dormant;
  if (counted > 0) {
    sample.InterfacesUp = online;
    sample.InterfacesTotal = counted;
  }
}

void readMerakiUplinks(const json& answer, portal::NetworkDeviceSample& sample) {
  std::int64_t up = 0, total = 0;
  if (answer.is_array()) {
    for (const json& appliance : answer) {
      if (!appliance.is_object()) continue;
      const auto uplinks = appliance.find("uplinks");
      if (uplinks == appliance.end() || !uplinks->is_array()) continue;
      for (const json& uplink : *uplinks) {
        if (!uplink.is_object()) continue;
        ++total;
        const std::string status = memberText(uplink, "status");
        if (equalsIgnoreCaseAscii(status, "active") || equalsIgnoreCaseAscii(status, "ready")) ++up;
      }
    }
  }
  sample.Payload["uplinks_statuses"] = answer.is_array() ? answer : json();
  if (total > 0) {
    sample.VPNTunnelsUp = up;
    sample.VPNTunnelsTotal = total;
  }
}

void readMerakiClients(const json& answer, portal::NetworkDeviceSample& sample) {
  if (answer.is_object()) sample.ActiveSessions = intAt(answer, {"counts", "total"});
  sample.Payload["clients_overview"] = answer;
}

namespace {

class MerakiSession {
 public:
  MerakiSession(DeviceHttp& http, std::string apiKey) : http_(http) {
    headers_ = {{"X-Cisco-Meraki-API-Key", std::move(apiKey)},
                {"Accept", "application/json"},
                {"User-Agent", "kovo-rmm-agent/" + std::string(portal::kAgentVersion)}};
  }

  Result<json> get(const std::string& path) {
    ASSIGN_OR_RETURN(platform::HttpResponse response, follow(path));
    const int status = response.status;
    const std::string code = std::to_string(status);
    if (status == 401 || status == 403)
      return fail("auth rejected (HTTP " + code + ") \u2014 check the API key + org access");
    if (status == 429) return fail("rate limited (HTTP 429) \u2014 backing off");
    if (status < 300) {
      auto doc = decodeShape(response.body, JsonShape::kAny);
      if (!doc) return fail(http_.redact(wrap(path + " parse", doc.error()).message()));
      return doc;
    }
    return fail(path + " HTTP " + code + ": " + http_.redact(portal::cutBody(response.body)));
  }

 private:
  // The Dashboard API answers some requests with a redirect to a regional
  // host; the key goes along only to the hosts merakiRedirectAllowed names.
  Result<platform::HttpResponse> follow(const std::string& path) {
    const std::string base = http_.baseUrl();
    ASSIGN_OR_RETURN(platform::HttpResponse response,
                     http_.send(DeviceRequest{"GET", path, headers_, std::nullopt}));
    std::string at = base + path;
    for (int hop = 0; hop < kMaxRedirects; ++hop) {
      const bool redirect = response.status == 301 || response.status == 302 ||
                            response.status == 303 || response.status == 307 ||
                            response.status == 308;
      const auto location = response.header("Location");
      if (!redirect || !location || location->empty()) break;
      std::string target = *location;
      if (target.front() == '/') {
        const auto parts = splitUrl(at);
        if (!parts) break;
        const std::string origin = at.substr(0, at.size() - parts->rest.size()) +
                                   parts->rest.substr(0, parts->rest.find_first_of("/?#"));
        target = origin + target;
      }
      if (!merakiRedirectAllowed(base, target)) break;
      http_.setBaseUrl(target);
      auto next = http_.send(DeviceRequest{"GET", "", headers_, std::nullopt});
      http_.setBaseUrl(base);
      if (!next) return next;
      response = std::move(*next);
      at = std::move(target);
    }
    return response;
  }

  DeviceHttp& http_;
  platform::HttpHeaders headers_;
};

}  // namespace

portal::NetworkDeviceSample pollMeraki(const portal::NetworkDevice& device,
                                       const PollSettings& settings) {
  if (device.APIToken.empty()) return failedSample(device, noKeyText());
  const std::string_view org = trimSpace(device.Host);
  if (org.empty()) return failedSample(device, std::string(kNoOrg));
  if (!isHeaderSafe(device.APIToken))
    return failedSample(device, std::string(kCredentialLineBreak));

  DeviceHttp http(makeDeviceClient(device, settings), settings.merakiBaseUrl,
                  deviceSecrets(device));
  MerakiSession session(http, device.APIToken);
  const std::string prefix = "/organizations/" + orgSegment(org);

  auto statuses = session.get(prefix + "/devices/statuses");
  if (!statuses) return failedSample(device, statuses.error().message());
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  readMerakiDeviceStatuses(*statuses, sample);
  if (auto uplinks = session.get(prefix + "/uplinks/statuses")) readMerakiUplinks(*uplinks, sample);
  if (auto clients = session.get(prefix + "/clients/overview")) readMerakiClients(*clients, sample);
  sample.OK = true;
  return sample;
}

}  // namespace kovo::netdevices
