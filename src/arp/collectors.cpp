// The HTTP collectors: UniFi through the controller login, RouterOS and
// SonicOS with clients of their own (20 seconds per request).
#include <array>

#include "arp/arp_scan.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "netdevices/vendor_common.h"

namespace kovo::arp {

namespace {

using nlohmann::json;
using netdevices::basicAuthorization;
using netdevices::deviceOrigin;
using netdevices::makeDeviceClient;

constexpr std::array<std::string_view, 5> kSonicWallArpPaths = {
    "/reporting/arp-cache", "/reporting/dynamic/arp", "/reporting/arp", "/dynamic/arp",
    "/arp/cache"};
constexpr std::size_t kRememberedBodyBytes = 300;

// An answer's objects, or none on any failure.
std::vector<json> unifiRead(platform::HttpClient& client, const std::string& url) {
  auto response = client.send({"GET", url, {{"Accept", "application/json"}}, std::nullopt});
  if (!response || response->status >= 300) return {};
  return unifiDataObjects(response->body);
}

}  // namespace

Result<std::vector<ARPEntry>> arpFromUniFi(const portal::NetworkDevice& device,
                                           const ArpSettings& settings) {
  ASSIGN_OR_RETURN(netdevices::UniFiSession session, netdevices::unifiLogin(device, settings.unifi));
  const std::string site = session.baseUrl + session.sitePath;
  const std::vector<json> clients = unifiRead(*session.client, site + "/stat/sta");
  const std::vector<json> devices = unifiRead(*session.client, site + "/stat/device");
  std::vector<ARPEntry> entries = arpEntriesFromUniFi(clients, devices);
  if (entries.empty())
    return fail(
        "logged in but no clients/devices returned (the read-only account may lack site access)");
  return entries;
}

Result<std::vector<ARPEntry>> arpFromMikroTik(const portal::NetworkDevice& device,
                                              const ArpSettings& settings) {
  ASSIGN_OR_RETURN(const std::string origin, deviceOrigin(device.Host, device.Port, 443));
  const auto client = makeDeviceClient(device, {settings.requestTimeout, false});
  auto response = client->send(
      {"GET",
       origin + "/rest/ip/arp",
       {{"Authorization", basicAuthorization(device.Username, device.Password)},
        {"Accept", "application/json"}},
       std::nullopt});
  if (!response) return fail(response.error());
  if (response->status > 299) return fail("HTTP " + std::to_string(response->status));
  return arpEntriesFromMikroTik(response->body);
}

Result<std::vector<ARPEntry>> arpFromSonicWall(const portal::NetworkDevice& device,
                                               const ArpSettings& settings) {
  ASSIGN_OR_RETURN(const std::string origin, deviceOrigin(device.Host, device.Port, 443));
  const std::string base = origin + "/api/sonicos";
  const auto client = makeDeviceClient(device, {settings.requestTimeout, false});
  auto login = client->send({"POST",
                             base + "/auth",
                             {{"Authorization", basicAuthorization(device.Username, device.Password)},
                              {"Content-Type", "application/json"},
                              {"Accept", "application/json"}},
                             std::string("{}")});
  if (!login) return fail(wrap("auth", login.error()));
  if (login->status >= 300) return fail("auth HTTP " + std::to_string(login->status));

  // The session is closed on every way out from here on.
  struct Logout {
    platform::HttpClient& client;
    std::string url;
    ~Logout() { (void)client.send({"DELETE", url, {}, std::nullopt}); }
  } logout{*client, base + "/auth"};

  int lastStatus = 0;
  std::string_view lastPath;
  std::string lastBody;
  std::optional<platform::HttpResponse> found;
  for (std::string_view path : kSonicWallArpPaths) {
    auto r = client->send(
        {"GET", base + std::string(path), {{"Accept", "application/json"}}, std::nullopt});
    if (!r) continue;
    if (r->status < 300) {
      found = std::move(*r);
      break;
    }
    lastStatus = r->status;
    lastPath = path;
    const std::string_view trimmed = trimSpace(r->body);
    if (!trimmed.empty()) {
      lastBody = trimmed.size() > kRememberedBodyBytes
                     ? std::string(trimmed.substr(0, kRememberedBodyBytes)) + "…"
                     : std::string(trimmed);
    }
  }
  const std::string tried = std::to_string(kSonicWallArpPaths.size());
  if (!found) {
    if (!lastBody.empty())
      return fail("arp HTTP " + std::to_string(lastStatus) + " on " + std::string(lastPath) +
                  " (tried " + tried + " endpoints): " + lastBody);
    return fail("arp HTTP " + std::to_string(lastStatus) + " (tried " + tried +
                " endpoints; check SonicOS API + RFC-2617 Basic auth)");
  }
  auto doc = parseJsonWithoutEcho(found->body);
  if (!doc) return fail(wrap("parse", doc.error()));
  if (!doc->is_object()) return fail(std::string("parse: want an object, got ") + doc->type_name());
  return arpEntriesFromSonicWall(*doc);
}

}  // namespace kovo::arp
