// The Proxmox VE poller: one listing of the cluster's resources and one
// snapshot list per guest, authenticated by an API token.
#include "base/text.h"
#include "virtualization/api_answers.h"
#include "virtualization/remote.h"
#include "virtualization/values.h"

namespace kovo::virtualization {

namespace {

using nlohmann::json;

constexpr std::string_view kListingFailed = "proxmox API unreachable or auth failed";

bool holdsLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

Result<json> proxmoxRESTPoll(const VMwareTarget& target, const RemotePollSettings& settings) {
  ASSIGN_OR_RETURN(const std::string host, urlHost(target.Host));
  if (target.Port < 0 || target.Port > 65535)
    return fail("invalid target port " + std::to_string(target.Port));
  // The token goes into a header line of its own making.
  if (holdsLineBreakOrNul(target.Username) || holdsLineBreakOrNul(target.Password))
    return fail("proxmox API token holds a line break; auth not attempted");
  const std::string base = "https://" + host + ":" +
                           std::to_string(target.Port == 0 ? 8006 : target.Port) + "/api2/json";
  const std::string authorization = "PVEAPIToken=" + target.Username + "=" + target.Password;
  const auto client = makePollClient(target, settings);

  const auto get = [&](const std::string& path) -> std::optional<std::vector<json>> {
    auto r = client->send({"GET", base + path, {{"Authorization", authorization}}});
    if (!r || r->status >= 300) return std::nullopt;
    return proxmoxDataList(r->body);
  };

  const auto resources = get("/cluster/resources");
  if (!resources) return fail(std::string(kListingFailed));
  ProxmoxCluster cluster = proxmoxClusterFromResources(*resources);

  json snapshots = json::array();
  for (const json& guest : cluster.guests) {
    const std::int64_t vmid = vmToInt(memberOf(guest, "vmid"));
    const std::string node = textOrEmpty(memberOf(guest, "node"));
    if (vmid == 0 || node.empty()) continue;
    const std::string type = renderText(memberOf(guest, "type"));
    const auto entries = get("/nodes/" + pathSegment(node) + "/" + pathSegment(type) + "/" +
                             std::to_string(vmid) + "/snapshot");
    if (!entries) continue;
    for (json& s : proxmoxSnapshots(guest, *entries)) snapshots.push_back(std::move(s));
  }

  const std::string node = !cluster.nodeName.empty() ? cluster.nodeName
                           : !target.Label.empty()   ? target.Label
                                                     : target.Host;
  return json{{"platform", "proxmox"},
              {"node", node},
              {"cpu_cores", cluster.cpuCores},
              {"mem_total_mb", cluster.memTotalMb},
              {"mem_used_mb", cluster.memUsedMb},
              {"guests", std::move(cluster.guests)},
              {"storage", std::move(cluster.storage)},
              {"snapshots", std::move(snapshots)}};
}

}  // namespace kovo::virtualization
