#include "virtualization/proxmox_local.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/json_parse.h"
#include "base/text.h"
#include "commands/exec.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "portal/reports.h"
#include "virtualization/report.h"

namespace kovo::virtualization {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr milliseconds kResourcesTimeout{45'000};
constexpr milliseconds kNodeQueryTimeout{8'000};
constexpr milliseconds kListTimeout{15'000};
constexpr milliseconds kVersionTimeout{6'000};

constexpr std::string_view kFallbackSuffix =
    " (local fallback — cluster API returned nothing, likely no quorum)";

std::vector<std::string> pveshGet(std::string path) {
  return {"get", std::move(path), "--output-format", "json"};
}

std::int64_t truncated(double d) {
  if (!std::isfinite(d)) return 0;
  const double t = std::trunc(d);
  if (t >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

// A decimal integer, sign allowed, nothing around it.
std::optional<std::int64_t> decimalInteger(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

std::int64_t decimalNumberTruncated(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return truncated(d);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A list of objects decoded as a Go decoder reads it into a slice of
// structs: null is an empty list, a null entry an empty record, anything
// else that is not an object fails the whole list.
template <class Record, class Read>
std::optional<std::vector<Record>> decodeRecords(std::string_view output, Read read) {
  auto doc = parseJson(output);
  if (!doc) return std::nullopt;
  std::vector<Record> records;
  if (doc->is_null()) return records;
  if (!doc->is_array()) return std::nullopt;
  for (const json& entry : *doc) {
    Record r;
    if (!entry.is_null()) {
      if (!entry.is_object() || !read(entry, r)) return std::nullopt;
    }
    records.push_back(std::move(r));
  }
  return records;
}

bool readInto(const json& o, std::string_view key, std::string& out) {
  auto v = memberString(o, key);
  if (v) out = std::move(*v);
  return v.has_value();
}
bool readInto(const json& o, std::string_view key, std::int64_t& out) {
  auto v = memberInt(o, key);
  if (v) out = *v;
  return v.has_value();
}
bool readInto(const json& o, std::string_view key, double& out) {
  auto v = memberNumber(o, key);
  if (v) out = *v;
  return v.has_value();
}

json guestFromResource(const PveResource& r) {
  return json{{"vmid", r.vmid},
              {"name", r.name},
              {"type", r.type},
              {"status", r.status},
              {"node", r.node},
              {"cpu", truncated(r.maxcpu)},
              {"mem_mb", r.maxmem / kMiB},
              {"disk_gb", r.maxdisk / kGiB},
              {"uptime_sec", r.uptime}};
}

}  // namespace

std::vector<PveResource> parseClusterResources(std::string_view output) {
  auto list = decodeRecords<PveResource>(output, [](const json& o, PveResource& r) {
    return readInto(o, "type", r.type) && readInto(o, "node", r.node) &&
           readInto(o, "vmid", r.vmid) && readInto(o, "name", r.name) &&
           readInto(o, "status", r.status) && readInto(o, "maxcpu", r.maxcpu) &&
           readInto(o, "maxmem", r.maxmem) && readInto(o, "mem", r.mem) &&
           readInto(o, "maxdisk", r.maxdisk) && readInto(o, "disk", r.disk) &&
           readInto(o, "uptime", r.uptime) && readInto(o, "storage", r.storage) &&
           readInto(o, "total", r.total) && readInto(o, "used", r.used);
  });
  return list ? std::move(*list) : std::vector<PveResource>{};
}

std::optional<NodeStatus> parseNodeStatus(std::string_view output) {
  auto doc = parseJson(output);
  if (!doc) return std::nullopt;
  NodeStatus s;
  if (doc->is_null()) return s;
  if (!doc->is_object()) return std::nullopt;
  const auto section = [&](std::string_view key) -> std::optional<json> {
    const auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) return json::object();
    if (!it->is_object()) return std::nullopt;
    return *it;
  };
  const auto cpuinfo = section("cpuinfo");
  const auto memory = section("memory");
  if (!cpuinfo || !memory) return std::nullopt;
  if (!readInto(*cpuinfo, "cpus", s.cpus) || !readInto(*memory, "total", s.memTotal) ||
      !readInto(*memory, "used", s.memUsed)) {
    return std::nullopt;
  }
  return s;
}

std::optional<std::vector<NodeStorage>> parseNodeStorage(std::string_view output) {
  return decodeRecords<NodeStorage>(output, [](const json& o, NodeStorage& s) {
    return readInto(o, "storage", s.storage) && readInto(o, "type", s.type) &&
           readInto(o, "total", s.total) && readInto(o, "used", s.used);
  });
}

std::vector<SnapshotEntry> parseSnapshots(std::string_view output) {
  auto list = decodeRecords<SnapshotEntry>(output, [](const json& o, SnapshotEntry& s) {
    return readInto(o, "name", s.name) && readInto(o, "snaptime", s.snaptime);
  });
  return list ? std::move(*list) : std::vector<SnapshotEntry>{};
}

std::vector<json> parseQmList(std::string_view output, std::string_view node) {
  std::vector<json> guests;
  if (trimSpace(output).empty()) return guests;
  for (const std::string& line : splitLines(output)) {
    const auto f = fields(line);
    if (f.size() < 3) continue;
    const auto vmid = decimalInteger(f[0]);
    if (!vmid) continue;
    const std::int64_t mem = f.size() > 3 ? decimalInteger(f[3]).value_or(0) : 0;
    const std::int64_t disk = f.size() > 4 ? decimalNumberTruncated(f[4]) : 0;
    guests.push_back(json{{"vmid", *vmid},
                          {"name", std::string(f[1])},
                          {"type", "qemu"},
                          {"status", toLowerAscii(f[2])},
                          {"node", std::string(node)},
                          {"cpu", 0},
                          {"mem_mb", mem},
                          {"disk_gb", disk},
                          {"uptime_sec", 0}});
  }
  return guests;
}

std::vector<json> parsePctList(std::string_view output, std::string_view node) {
  std::vector<json> guests;
  if (trimSpace(output).empty()) return guests;
  for (const std::string& line : splitLines(output)) {
    const auto f = fields(line);
    if (f.size() < 2) continue;
    const auto vmid = decimalInteger(f[0]);
    if (!vmid) continue;
    guests.push_back(json{{"vmid", *vmid},
                          {"name", f.size() >= 3 ? std::string(f.back()) : std::string()},
                          {"type", "lxc"},
                          {"status", toLowerAscii(f[1])},
                          {"node", std::string(node)},
                          {"cpu", 0},
                          {"mem_mb", 0},
                          {"disk_gb", 0},
                          {"uptime_sec", 0}});
  }
  return guests;
}

ClusterStatus parseClusterStatus(std::string_view output) {
  ClusterStatus status;
  if (output.empty()) return status;
  // pvecm pads its columns ("Quorate:          Yes"), so any run of blanks
  // may stand between the label and the value.
  const std::string lower = toLowerAscii(output);
  bool quorate = false;
  constexpr std::string_view kLabel = "quorate:";
  for (std::size_t at = lower.find(kLabel); at != std::string::npos && !quorate;
       at = lower.find(kLabel, at + 1)) {
    std::size_t i = at + kLabel.size();
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    quorate = std::string_view(lower).substr(i).starts_with("yes");
  }
  status.quorate = quorate;
  for (const std::string& line : splitLines(output)) {
    const std::string_view t = trimSpace(line);
    if (t.starts_with("Name:")) status.cluster = std::string(trimSpace(t.substr(5)));
  }
  return status;
}

std::string localNodeName(std::string_view hostname) {
  const auto dot = hostname.find('.');
  if (dot != std::string_view::npos && dot >= 1) return std::string(hostname.substr(0, dot));
  return std::string(hostname);
}

bool hasProxmox() { return platform::findExecutable("pvesh").has_value(); }

std::vector<json> proxmoxLocalGuests(const std::string& node) {
  std::vector<json> guests = parseQmList(commands::runCmd(kListTimeout, "qm", {"list"}), node);
  for (json& g : parsePctList(commands::runCmd(kListTimeout, "pct", {"list"}), node))
    guests.push_back(std::move(g));
  return guests;
}

LocalScan scanLocalProxmox(const std::string& node) {
  LocalScan scan;
  json& report = scan.report;
  report = json{{"platform", "proxmox"}, {"node", node}};
  json guests = json::array(), storage = json::array(), snapshots = json::array();

  const auto resources = parseClusterResources(
      commands::runCmdLong(kResourcesTimeout, "pvesh", pveshGet("/cluster/resources")));
  for (const PveResource& r : resources) {
    if (!equalsIgnoreCaseAscii(r.node, node)) continue;
    if (r.type == "node") {
      report["cpu_cores"] = truncated(r.maxcpu);
      report["mem_total_mb"] = r.maxmem / kMiB;
      report["mem_used_mb"] = r.mem / kMiB;
    } else if (r.type == "qemu" || r.type == "lxc") {
      guests.push_back(guestFromResource(r));
    } else if (r.type == "storage") {
      // The cluster listing gives storage sizes as maxdisk/disk.
      const std::int64_t total = r.total != 0 ? r.total : r.maxdisk;
      const std::int64_t used = r.used != 0 ? r.used : r.disk;
      storage.push_back(json{
          {"name", r.storage}, {"type", ""}, {"total_gb", total / kGiB}, {"used_gb", used / kGiB}});
    }
  }

  if (guests.empty()) {
    for (json& g : proxmoxLocalGuests(node)) guests.push_back(std::move(g));
    scan.localFallback = !guests.empty();
  }
  if (scan.localFallback) {
    if (!report.contains("cpu_cores")) {
      const std::string out =
          commands::runCmd(kNodeQueryTimeout, "pvesh", pveshGet("/nodes/" + node + "/status"));
      if (const auto status = trimSpace(out).empty() ? std::nullopt : parseNodeStatus(out)) {
        if (status->cpus > 0) report["cpu_cores"] = status->cpus;
        if (status->memTotal > 0) {
          report["mem_total_mb"] = status->memTotal / kMiB;
          report["mem_used_mb"] = status->memUsed / kMiB;
        }
      }
    }
    if (storage.empty()) {
      const std::string out =
          commands::runCmd(kNodeQueryTimeout, "pvesh", pveshGet("/nodes/" + node + "/storage"));
      if (const auto entries = trimSpace(out).empty() ? std::nullopt : parseNodeStorage(out)) {
        for (const NodeStorage& s : *entries) {
          storage.push_back(json{{"name", s.storage},
                                 {"type", s.type},
                                 {"total_gb", s.total / kGiB},
                                 {"used_gb", s.used / kGiB}});
        }
      }
    }
  }

  const std::string version(trimSpace(commands::runCmd(kVersionTimeout, "pveversion", {})));
  if (!version.empty()) report["version"] = version;
  const ClusterStatus cluster =
      parseClusterStatus(commands::runCmd(kVersionTimeout, "pvecm", {"status"}));
  if (cluster.quorate) report["quorate"] = *cluster.quorate;
  if (cluster.cluster) report["cluster"] = *cluster.cluster;

  for (const json& g : guests) {
    const std::int64_t vmid = g.value("vmid", std::int64_t{0});
    const std::string guestNode = g.value("node", std::string());
    const std::string type = g.value("type", std::string());
    if (vmid == 0 || guestNode.empty() || type.empty()) continue;
    const std::string path =
        "/nodes/" + guestNode + "/" + type + "/" + std::to_string(vmid) + "/snapshot";
    for (const SnapshotEntry& s :
         parseSnapshots(commands::runCmd(kNodeQueryTimeout, "pvesh", pveshGet(path)))) {
      if (s.name.empty() || s.name == "current") continue;
      snapshots.push_back(json{
          {"vmid", vmid}, {"vmname", g["name"]}, {"name", s.name}, {"created_ts", s.snaptime}});
    }
  }

  report["guests"] = std::move(guests);
  report["storage"] = std::move(storage);
  report["snapshots"] = std::move(snapshots);
  return scan;
}

commands::Outcome doProxmoxScan(const commands::CommandContext& context,
                                const ProxmoxScanSettings& settings) {
  if (!hasProxmox())
    return commands::Outcome{"not a Proxmox host (pvesh not found) — skipped", 0, std::nullopt};
  std::string hostname;
  if (settings.hostname) {
    hostname = settings.hostname();
  } else if (const auto info = platform::hostInfo()) {
    hostname = info->hostname;
  }
  const std::string node = localNodeName(hostname);
  const LocalScan scan = scanLocalProxmox(node);
  if (auto sent = portal::postReportFile(context.config, kVirtualizationEndpoint, "proxmox_report",
                                         scan.report);
      !sent) {
    return commands::Outcome{"", -1, wrap("proxmox scan ran but upload failed", sent.error())};
  }
  const std::string output = "reported node " + node + ": " +
                             std::to_string(scan.report["guests"].size()) + " guest(s), " +
                             std::to_string(scan.report["storage"].size()) + " storage, " +
                             std::to_string(scan.report["snapshots"].size()) + " snapshot(s)" +
                             std::string(scan.localFallback ? kFallbackSuffix : "");
  return commands::Outcome{output, 0, std::nullopt};
}

}  // namespace kovo::virtualization
