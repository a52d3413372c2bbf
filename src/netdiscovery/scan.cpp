#include "netdiscovery/scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/json_parse.h"
#include "base/time_format.h"
#include "netdiscovery/classify.h"
#include "netdiscovery/neighbours.h"
#include "netdiscovery/subnet.h"
#include "platform/net_routes.h"
#include "portal/client.h"
#include "portal/reports.h"

namespace kovo::netdiscovery {

namespace {

using Clock = std::chrono::steady_clock;

// Reverse lookups run on threads of their own, so that a slow resolver
// holds a device worker no longer than the limit; the scan joins every one
// of them before it returns.
class ReverseLookups {
 public:
  explicit ReverseLookups(std::chrono::milliseconds limit) : limit_(limit) {}
  ~ReverseLookups() { join(); }

  std::string lookup(const std::string& address) {
    auto state = std::make_shared<State>();
    {
      std::lock_guard lock(threadsMutex_);
      threads_.emplace_back([state, address] {
        auto name = platform::reverseLookup(address);
        std::lock_guard l(state->mutex);
        state->name = name.value_or("");
        state->done = true;
        state->ready.notify_all();
      });
    }
    std::unique_lock lock(state->mutex);
    if (!state->ready.wait_for(lock, limit_, [&] { return state->done; })) return {};
    return state->name;
  }

  void join() {
    std::lock_guard lock(threadsMutex_);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::string name;
  };
  std::chrono::milliseconds limit_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

std::string withoutTrailingDots(std::string name) {
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Payload keys: "subnet" (text) and "communities" (list of text). A payload
// that does not decode as that (not JSON, or a member of another type)
// counts as empty.
struct ScanPayload {
  std::string subnet;
  std::vector<std::string> communities;
};

ScanPayload decodeScanPayload(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc || !doc->is_object()) return {};
  ScanPayload p;
  if (const auto s = doc->find("subnet"); s != doc->end() && !s->is_null()) {
    if (!s->is_string()) return {};
    p.subnet = s->get<std::string>();
  }
  if (const auto c = doc->find("communities"); c != doc->end() && !c->is_null()) {
    if (!c->is_array()) return {};
    for (const auto& entry : *c) {
      if (!entry.is_string()) return {};
      p.communities.push_back(entry.get<std::string>());
    }
  }
  return p;
}

}  // namespace

Result<ScanResult> runNetworkScan(const std::string& subnet, std::vector<std::string> communities,
                                  const ScanSettings& settings) {
  const auto start = Clock::now();
  if (communities.empty()) communities = {"public"};
  const PickedSubnet picked = pickSubnet(subnet);
  if (!picked.network) return fail("could not determine local subnet");
  const Network& network = *picked.network;

  ScanResult result;
  result.subnet = network.cidr();
  result.agent_ip = picked.agentIp;
  result.gateway = defaultGateway();

  // The sweep holds up to sweepWorkers sockets at once, the device probes
  // deviceWorkers times the port list.
  platform::ensureOpenFileLimit(
      std::max(settings.probes.sweepWorkers, settings.deviceWorkers * settings.probes.scanPorts.size()) + 256);

  const std::vector<std::string> live = sweep(hostsIn(network, settings.maxAddresses), settings.probes);
  const std::map<std::string, std::string> arp = readARPTable();

  std::set<std::string> candidates(live.begin(), live.end());
  for (const auto& [ip, mac] : arp) {
    if (const auto a = ipv4Value(ip); a && network.contains(*a)) candidates.insert(ip);
  }
  candidates.erase(picked.agentIp);
  const std::vector<std::string> ordered(candidates.begin(), candidates.end());

  std::mutex resultMutex;
  ReverseLookups lookups(settings.reverseLookupLimit);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < ordered.size(); i = next++) {
      Device device;
      device.ip = ordered[i];
      if (const auto m = arp.find(device.ip); m != arp.end()) device.mac = m->second;
      device.open_ports = scanPorts(device.ip, settings.probes);
      device.hostname = withoutTrailingDots(lookups.lookup(device.ip));
      if (std::find(device.open_ports.begin(), device.open_ports.end(), 161) != device.open_ports.end()) {
        const SysIdentity identity = snmpSys(device.ip, communities, settings.snmp);
        if (identity.ok) {
          device.snmp_name = identity.name;
          device.snmp_descr = identity.description;
          std::vector<Link> links = snmpLLDP(device.ip, communities, settings.snmp);
          std::lock_guard lock(resultMutex);
          result.links.insert(result.links.end(), links.begin(), links.end());
        }
      }
      device.type = classify(device);
      std::lock_guard lock(resultMutex);
      result.devices.push_back(std::move(device));
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(std::max<std::size_t>(settings.deviceWorkers, 1), ordered.size());
    for (std::size_t w = 0; w < count; ++w) workers.emplace_back(worker);
  }
  lookups.join();

  std::sort(result.devices.begin(), result.devices.end(),
            [](const Device& a, const Device& b) { return ipLess(a.ip, b.ip); });
  result.duration_ms = elapsedMs(start);
  return result;
}

std::vector<std::string> fetchExtraSubnets(const portal::Config& config) {
  auto response = portal::portalHttp().send(portal::portalRequest(config, "GET", "msp-scan-config.php", "subnets"));
  if (!response) return {};
  // Neither the status nor "success" decides; an answer whose members have
  // the wrong type does not decode, and adds nothing.
  auto doc = parseJson(response->body);
  if (!doc || !doc->is_object()) return {};
  if (const auto ok = doc->find("success"); ok != doc->end() && !ok->is_boolean() && !ok->is_null()) return {};
  const auto data = doc->find("data");
  if (data == doc->end() || data->is_null()) return {};
  if (!data->is_array()) return {};
  std::vector<std::string> subnets;
  for (const auto& entry : *data) {
    if (!entry.is_string()) return {};
    subnets.push_back(entry.get<std::string>());
  }
  return subnets;
}

commands::Outcome doNetworkScan(const commands::CommandContext& context) {
  return doNetworkScan(context, [](const std::string& subnet, const std::vector<std::string>& communities) {
    return runNetworkScan(subnet, communities);
  });
}

commands::Outcome doNetworkScan(const commands::CommandContext& context, const SubnetScanner& scan) {
  const ScanPayload payload = decodeScanPayload(context.command.Payload);
  const std::vector<std::string> extra = fetchExtraSubnets(context.config);
  std::vector<std::string> subnets{payload.subnet};
  for (const std::string& s : extra) {
    if (!s.empty() && s != payload.subnet) subnets.push_back(s);
  }

  const auto start = Clock::now();
  ScanResult merged;
  int scanned = 0;
  int unreachable = 0;
  std::set<std::string> seen;
  for (const std::string& subnet : subnets) {
    auto one = scan(subnet, payload.communities);
    if (!one) {
      ++unreachable;
      continue;
    }
    if (scanned++ == 0) {
      merged.subnet = one->subnet;
      merged.agent_ip = one->agent_ip;
      merged.gateway = one->gateway;
    }
    for (Device& d : one->devices) {
      if (seen.insert(d.ip).second) merged.devices.push_back(std::move(d));
    }
    merged.links.insert(merged.links.end(), one->links.begin(), one->links.end());
  }
  if (scanned == 0) return {"", -1, Error("no subnet could be scanned")};
  // Each scan's devices are in address order; keep the report so when
  // several subnets were merged.
  std::stable_sort(merged.devices.begin(), merged.devices.end(),
                   [](const Device& a, const Device& b) { return ipLess(a.ip, b.ip); });

  merged.duration_ms = elapsedMs(start);
  if (auto posted = portal::postReportFile(context.config, portal::kAgentEndpoint, "network_scan_report", merged);
      !posted) {
    return {"", -1, wrap("scan ran but report upload failed", posted.error())};
  }
  std::string suffix;
  if (subnets.size() > 1) {
    suffix = " across " + std::to_string(scanned) + " subnet(s)";
    if (unreachable > 0) suffix += " (" + std::to_string(unreachable) + " unreachable)";
  }
  return {"discovered " + std::to_string(merged.devices.size()) + " device(s), " +
              std::to_string(merged.links.size()) + " topology link(s) in " + std::to_string(merged.duration_ms) +
              "ms" + suffix,
          0, std::nullopt};
}

}  // namespace kovo::netdiscovery
