#include "virtualization/api_answers.h"

#include <limits>

#include "base/json_parse.h"
#include "base/text.h"
#include "virtualization/report.h"
#include "virtualization/values.h"

namespace kovo::virtualization {

namespace {

using nlohmann::json;

// Objects of a list; a null entry is an empty object, any other entry
// fails the list.
std::optional<std::vector<json>> objectList(const json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<json> out;
  out.reserve(list.size());
  for (const json& entry : list) {
    if (entry.is_null()) {
      out.push_back(json::object());
    } else if (entry.is_object()) {
      out.push_back(entry);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool hasControlCharacter(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string textMember(const json& v, std::string_view key) {
  const json* m = memberOf(v, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::vector<json>> proxmoxDataList(std::string_view body) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json* data = memberOf(*doc, "data");
  if (data == nullptr) return std::nullopt;
  return objectList(*data);
}

ProxmoxCluster proxmoxClusterFromResources(const std::vector<json>& resources) {
  ProxmoxCluster c;
  for (const json& r : resources) {
    const std::string type = renderText(memberOf(r, "type"));
    if (type == "storage") {
      c.storage.push_back(json{{"name", copyOf(r, "storage")},
                               {"type", ""},
                               {"total_gb", vmToInt64(memberOf(r, "maxdisk")) / kGiB},
                               {"used_gb", vmToInt64(memberOf(r, "disk")) / kGiB}});
    } else if (type == "node") {
      if (!c.nodeName.empty()) continue;
      c.nodeName = textOrEmpty(memberOf(r, "node"));
      c.cpuCores = vmToInt(memberOf(r, "maxcpu"));
      c.memTotalMb = vmToInt64(memberOf(r, "maxmem")) / kMiB;
      c.memUsedMb = vmToInt64(memberOf(r, "mem")) / kMiB;
    } else if (type == "qemu" || type == "lxc") {
      c.guests.push_back(json{{"vmid", vmToInt(memberOf(r, "vmid"))},
                              {"name", copyOf(r, "name")},
                              {"type", type},
                              {"status", copyOf(r, "status")},
                              {"node", copyOf(r, "node")},
                              {"cpu", vmToInt(memberOf(r, "maxcpu"))},
                              {"mem_mb", vmToInt64(memberOf(r, "maxmem")) / kMiB},
                              {"disk_gb", vmToInt64(memberOf(r, "maxdisk")) / kGiB},
                              {"uptime_sec", vmToInt64(memberOf(r, "uptime"))}});
    }
  }
  return c;
}

std::vector<json> proxmoxSnapshots(const json& guest, const std::vector<json>& entries) {
  std::vector<json> out;
  const std::int64_t vmid = vmToInt(memberOf(guest, "vmid"));
  for (const json& e : entries) {
    const std::string name = textOrEmpty(memberOf(e, "name"));
    if (name.empty() || name == "current") continue;
    out.push_back(json{{"vmid", vmid},
                       {"vmname", copyOf(guest, "name")},
                       {"name", name},
                       {"created_ts", vmToInt64(memberOf(e, "snaptime"))}});
  }
  return out;
}

std::string vsphereSessionId(std::string_view body) {
  std::string id;
  if (auto doc = parseJson(body)) {
    // The newer API answers a JSON string, the older {"value": "..."};
    // any other JSON is no identifier.
    if (doc->is_string()) id = doc->get<std::string>();
    if (doc->is_object()) id = textMember(*doc, "value");
  } else {
    std::string_view bare = trimSpace(body);
    while (!bare.empty() && bare.front() == '"') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == '"') bare.remove_suffix(1);
    id = std::string(bare);
  }
  if (hasControlCharacter(id)) return "";
  return id;
}

std::optional<std::vector<json>> vsphereList(std::string_view body) {
  auto doc = parseJson(body);
  if (!doc) return std::nullopt;
  if (doc->is_array()) return objectList(*doc);
  const json* value = memberOf(*doc, "value");
  if (value == nullptr) return std::nullopt;
  return objectList(*value);
}

std::optional<json> vsphereDetail(std::string_view body) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json* value = memberOf(*doc, "value");
  if (value != nullptr && value->is_object()) return *value;
  return std::move(*doc);
}

std::int64_t vsphereDiskBytes(const json& detail) {
  const json* disks = memberOf(detail, "disks");
  if (disks == nullptr) return 0;
  std::int64_t sum = 0;
  const auto add = [&](const json& disk) {
    if (!disk.is_object()) return;
    const json* capacity = memberOf(disk, "capacity");
    // The older API lists disks as {"key": ..., "value": {"capacity": ...}}.
    if (const json* inner = memberOf(disk, "value"); capacity == nullptr && inner != nullptr)
      capacity = memberOf(*inner, "capacity");
    const std::int64_t n = vmToInt64(capacity);
    if (n > 0 && sum > std::numeric_limits<std::int64_t>::max() - n) {
      sum = std::numeric_limits<std::int64_t>::max();
    } else {
      sum += n;
    }
  };
  if (disks->is_object() || disks->is_array()) {
    for (const json& d : *disks) add(d);
  }
  return sum;
}

std::string vsphereVmId(const json& vm) {
  std::string id = textMember(vm, "vm");
  if (id.empty()) id = textMember(vm, "identifier");
  return id;
}

json vsphereGuest(const json& vm, const std::optional<json>& detail) {
  const bool on = equalsIgnoreCaseAscii(renderText(memberOf(vm, "power_state")), "POWERED_ON");
  return json{{"name", copyOf(vm, "name")},
              {"type", "vm"},
              {"status", on ? "running" : "stopped"},
              {"cpu", vmToInt(memberOf(vm, "cpu_count"))},
              {"mem_mb", vmToInt(memberOf(vm, "memory_size_MiB"))},
              {"disk_gb", detail ? vsphereDiskBytes(*detail) / kGiB : 0}};
}

json vsphereStorage(const json& datastore) {
  const std::int64_t capacity = vmToInt64(memberOf(datastore, "capacity"));
  const std::int64_t free = vmToInt64(memberOf(datastore, "free_space"));
  // Wide enough for any pair of 64-bit values.
  const __int128 used = static_cast<__int128>(capacity) - static_cast<__int128>(free);
  const std::int64_t usedBytes = used <= 0 ? 0
                                 : used > std::numeric_limits<std::int64_t>::max()
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(used);
  return json{{"name", copyOf(datastore, "name")},
              {"type", copyOf(datastore, "type")},
              {"total_gb", capacity / kGiB},
              {"used_gb", usedBytes / kGiB}};
}

}  // namespace kovo::virtualization
