// The vSphere poller: a session (three places to ask for one), the host,
// machine and datastore lists (newer paths first), one detail per machine
// for its disks, and the session's end.
#include <array>
#include <optional>

#include "base/base64.h"
#include "base/text.h"
#include "virtualization/api_answers.h"
#include "virtualization/remote.h"
#include "virtualization/values.h"

namespace kovo::virtualization {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kSessionPaths = {
    "/api/session", "/rest/com/vmware/cis/session", "/api/esx/session"};
constexpr std::size_t kRememberedBodyBytes = 160;
constexpr std::string_view kSessionHeader = "vmware-api-session-id";

std::string sessionHint(int status) {
  switch (status) {
    case 0:
      return " — no HTTP response. Confirm the host:port is reachable from the probe agent's LAN "
             "(firewall? proxy?)";
    case 404:
      return " — REST API not available on this host. ESXi standalone needs 7.0 Update 2 or later, "
             "and the free "
             "embedded ESXi license blocks the API; either upgrade + license, or point the target "
             "at a vCenter that "
             "manages it";
    case 500:
      return " — internal server error. Check the host's hostd.log";
    case 503:
      return " — host is up but the REST service rejected the request. Check the vCenter/ESXi "
             "service status; on "
             "ESXi confirm vsphere-client is running";
    default:
      return "";
  }
}

}  // namespace

Result<json> vspherePoll(const VMwareTarget& target, const RemotePollSettings& settings) {
  ASSIGN_OR_RETURN(const std::string host, urlHost(target.Host));
  if (target.Port < 0 || target.Port > 65535)
    return fail("invalid target port " + std::to_string(target.Port));
  const std::string base =
      "https://" + host + ":" + std::to_string(target.Port == 0 ? 443 : target.Port);
  const auto client = makePollClient(target, settings);

  // Basic credentials go with the session requests only; everything after
  // them carries the session.
  const std::string basic = "Basic " + base64::encode(target.Username + ":" + target.Password);
  std::string session;
  std::optional<Error> transportError;
  int lastStatus = 0;
  std::string lastBody;
  std::string_view lastPath;
  for (std::string_view path : kSessionPaths) {
    lastPath = path;
    auto r = client->send({"POST",
                           base + std::string(path),
                           {{"Authorization", basic},
                            {"Accept", "application/json"},
                            {"Content-Type", "application/json"}}});
    if (!r) {
      transportError = r.error();
      continue;
    }
    lastStatus = r->status;
    if (!r->body.empty()) lastBody = r->body.substr(0, kRememberedBodyBytes);
    if (r->status == 401 || r->status == 403) {
      return fail(
          "vSphere auth rejected (HTTP " + std::to_string(r->status) + " at " + std::string(path) +
          "). Check username + password; a read-only role is enough — ESXi standalone needs the "
          "Administrator privilege on the host root");
    }
    if (r->status < 300) {
      session = vsphereSessionId(r->body);
      if (!session.empty()) break;
    }
  }
  if (session.empty()) {
    if (transportError) {
      return fail("vSphere session failed (last attempt " + std::string(lastPath) +
                  "): " + transportError->message());
    }
    return fail("no vSphere session — last HTTP " + std::to_string(lastStatus) + " at " +
                std::string(lastPath) + sessionHint(lastStatus) +
                " · body: " + std::string(trimSpace(lastBody)));
  }

  const platform::HttpHeaders withSession = {{std::string(kSessionHeader), session}};
  const auto list = [&](std::string_view newer, std::string_view older) -> std::vector<json> {
    for (std::string_view path : {newer, older}) {
      auto r = client->send({"GET", base + std::string(path), withSession});
      if (!r || r->status >= 300) continue;
      if (auto entries = vsphereList(r->body)) return std::move(*entries);
    }
    return {};
  };
  const std::vector<json> hosts = list("/api/vcenter/host", "/rest/vcenter/host");
  const std::vector<json> vms = list("/api/vcenter/vm", "/rest/vcenter/vm");
  const std::vector<json> datastores = list("/api/vcenter/datastore", "/rest/vcenter/datastore");

  json guests = json::array();
  for (const json& vm : vms) {
    std::optional<json> detail;
    if (const std::string id = vsphereVmId(vm); !id.empty()) {
      for (std::string_view prefix : {"/api/vcenter/vm/", "/rest/vcenter/vm/"}) {
        auto r = client->send({"GET", base + std::string(prefix) + pathSegment(id), withSession});
        if (!r || r->status >= 300) continue;
        if ((detail = vsphereDetail(r->body))) break;
      }
    }
    guests.push_back(vsphereGuest(vm, detail));
  }

  // Always /api/session, whichever path gave the session.
  (void)client->send({"DELETE", base + "/api/session", withSession});

  json storage = json::array();
  for (const json& ds : datastores) storage.push_back(vsphereStorage(ds));

  std::string node = !target.Label.empty() ? target.Label : target.Host;
  if (!hosts.empty()) {
    if (const json* name = memberOf(hosts.front(), "name");
        name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty())
      node = name->get<std::string>();
  }
  return json{{"platform", "vmware"},
              {"node", node},
              {"guests", std::move(guests)},
              {"storage", std::move(storage)},
              {"snapshots", json::array()}};
}

}  // namespace kovo::virtualization
