// The HTTP collectors: UniFi through the controller login, RouterOS and
// SonicOS with clients of their own (20 seconds per request).
#include <array>

#include "arp/arp_scan.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "netdevices/poll.h"

namespace kovo::arp {

namespace {

using nlohmann::json;
using netdevices::DeviceHttp;

constexpr std::array<std::string_view, 5> kSonicWallArpPaths = {
    "/reporting/arp-cache", "/reporting/dynamic/arp", "/reporting/arp", "/dynamic/arp",
    "/arp/cache"};
constexpr std::size_t kRememberedBodyBytes = 300;

// An answer's objects, or none on any failure.
// The device client on the API prefix; a host holding user information
// names the password in its error, so that error is redacted.
Result<DeviceHttp> openHttp(const portal::NetworkDevice& device, std::string_view prefix,
                            const netdevices::PollSettings& settings) {
  auto opened = netdevices::openDeviceHttp(device, prefix, settings);
  if (!opened)
    return fail(netdevices::redactSecrets(opened.error().message(), netdevices::deviceSecrets(device)));
  return opened;
}

std::vector<json> unifiRead(DeviceHttp& http, const std::string& path) {
  auto response = http.send({"GET", path, {{"Accept", "application/json"}}, std::nullopt});
  if (!response || response->status >= 300) return {};
  return unifiDataObjects(response->body);
}

}  // namespace

Result<std::vector<ARPEntry>> arpFromUniFi(const portal::NetworkDevice& device,
                                           const ArpSettings& settings) {
  ASSIGN_OR_RETURN(netdevices::UniFiSession session,
                   netdevices::unifiLogin(device, settings.unifi, settings.unifiPorts));
  const std::vector<json> clients = unifiRead(session.http, session.sitePath + "/stat/sta");
  const std::vector<json> devices = unifiRead(session.http, session.sitePath + "/stat/device");
  std::vector<ARPEntry> entries = arpEntriesFromUniFi(clients, devices);
  if (entries.empty())
    return fail(
        "logged in but no clients/devices returned (the read-only account may lack site access)");
  return entries;
}

Result<std::vector<ARPEntry>> arpFromMikroTik(const portal::NetworkDevice& device,
                                              const ArpSettings& settings) {
  ASSIGN_OR_RETURN(DeviceHttp http, openHttp(device, "/rest", settings.http));
  ASSIGN_OR_RETURN(
      const platform::HttpResponse response,
      http.send({"GET",
                 "/ip/arp",
                 {{"Authorization", netdevices::basicAuthHeader(device.Username, device.Password)},
                  {"Accept", "application/json"}},
                 std::nullopt}));
  if (response.status > 299) return fail("HTTP " + std::to_string(response.status));
  return arpEntriesFromMikroTik(response.body);
}

Result<std::vector<ARPEntry>> arpFromSonicWall(const portal::NetworkDevice& device,
                                               const ArpSettings& settings) {
  ASSIGN_OR_RETURN(DeviceHttp http, openHttp(device, "/api/sonicos", settings.http));
  auto login = http.send({"POST",
                          "/auth",
                          {{"Authorization", netdevices::basicAuthHeader(device.Username, device.Password)},
                           {"Content-Type", "application/json"},
                           {"Accept", "application/json"}},
                          std::string("{}")});
  if (!login) return fail(wrap("auth", login.error()));
  if (login->status >= 300) return fail("auth HTTP " + std::to_string(login->status));

  // The session is closed on every way out from here on.
  struct Logout {
    DeviceHttp& http;
    ~Logout() { (void)http.send({"DELETE", "/auth", {}, std::nullopt}); }
  } logout{http};

  int lastStatus = 0;
  std::string_view lastPath;
  std::string lastBody;
  std::optional<platform::HttpResponse> found;
  for (std::string_view path : kSonicWallArpPaths) {
    auto r = http.send({"GET", std::string(path), {{"Accept", "application/json"}}, std::nullopt});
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
                  " (tried " + tried + " endpoints): " + http.redact(lastBody));
    return fail("arp HTTP " + std::to_string(lastStatus) + " (tried " + tried +
                " endpoints; check SonicOS API + RFC-2617 Basic auth)");
  }
  auto doc = netdevices::decodeShape(found->body, netdevices::JsonShape::kObject);
  if (!doc) return fail(wrap("parse", doc.error()));
  return arpEntriesFromSonicWall(*doc);
}

}  // namespace kovo::arp
