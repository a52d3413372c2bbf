#include "snmp/device_poll.h"

#include <charconv>

#include "base/text.h"
#include "snmp/device_session.h"

namespace kovo::snmp {

namespace {

using nlohmann::json;

constexpr std::int32_t kBulkRepetitions = 50;

Oid oid(std::string_view dotted) { return parseOid(dotted).value(); }

std::optional<std::int64_t> number(const Value& v) { return v.integer(); }

std::optional<std::uint64_t> nonNegative(const Value& v) {
  if (v.type == tag::kInteger) {
    if (v.signedNumber() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v.signedNumber());
  }
  if (v.type == tag::kCounter32 || v.type == tag::kGauge32 || v.type == tag::kTimeTicks || v.type == tag::kCounter64) {
    return v.number;
  }
  return std::nullopt;
}

std::string lastComponent(const Oid& name) { return name.empty() ? std::string() : std::to_string(name.back()); }

std::optional<std::int64_t> average(Session& session, const Oid& root) {
  std::int64_t sum = 0, count = 0;
  deviceWalk(session, root, [&](const VarBind& vb) {
    if (const auto n = number(vb.value)) {
      sum += *n;
      ++count;
    }
  });
  if (count == 0) return std::nullopt;
  return sum / count;
}

std::map<std::string, std::uint64_t> walkByLast(Session& session, const Oid& root) {
  std::map<std::string, std::uint64_t> out;
  deviceWalk(session, root, [&](const VarBind& vb) {
    if (const auto n = nonNegative(vb.value)) out[lastComponent(vb.name)] = *n;
  });
  return out;
}

}  // namespace

std::string ifStatusWord(std::int64_t status) {
  switch (status) {
    case 1: return "up";
    case 2: return "down";
    case 3: return "testing";
    case 5: return "dormant";
    case 6: return "notPresent";
    case 7: return "lowerLayerDown";
    default: return "unknown";
  }
}

std::string poeStatusWord(std::int64_t status) {
  switch (status) {
    case 1: return "disabled";
    case 2: return "searching";
    case 3: return "deliveringPower";
    case 4: return "fault";
    case 5: return "test";
    case 6: return "otherFault";
    default: return "unknown";
  }
}

std::int64_t oidIndexInt(std::string_view text) {
  const auto dot = text.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), v);
  if (last.empty() || ec != std::errc() || end != last.data() + last.size()) return 0;
  return v;
}

std::string poePortIndex(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  const auto last = trimmed.rfind('.');
  if (last != std::string_view::npos) {
    const auto before = trimmed.rfind('.', last - 1);
    const std::size_t start = (last == 0 || before == std::string_view::npos) ? 0 : before + 1;
    return std::string(trimmed.substr(start));
  }
  const auto dot = text.rfind('.');
  return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

void deviceWalk(Session& session, const Oid& root, const std::function<void(const VarBind&)>& visit) {
  Oid current = root;
  bool delivered = false;
  for (;;) {
    const auto answer = session.getBulk({current}, 0, kBulkRepetitions);
    if (!answer || answer->empty()) return;
    for (const VarBind& vb : *answer) {
      if (vb.value.absent()) return;
      if (!oidHasPrefix(vb.name, root) || vb.name == root) {
        // A scalar instance has nothing below it: take it by itself.
        if (!delivered) {
          if (const auto got = session.get({root}); got && !got->empty() && !got->front().value.absent()) {
            visit(got->front());
          }
        }
        return;
      }
      if (!(current < vb.name)) return;
      current = vb.name;
      delivered = true;
      visit(vb);
    }
  }
}

std::map<std::int64_t, IfRow> walkInterfaces(Session& session) {
  std::map<std::int64_t, IfRow> rows;
  const auto each = [&](const char* root, const std::function<void(IfRow&, const Value&)>& store) {
    deviceWalk(session, oid(root), [&](const VarBind& vb) { store(rows[oidIndexInt(oidText(vb.name))], vb.value); });
  };
  const auto text = [](std::string IfRow::*field) {
    return [field](IfRow& row, const Value& v) { row.*field = valueText(v); };
  };
  // Numbers without a usable value must create no row: check first.
  const auto numeric = [&](const char* root, const std::function<void(IfRow&, std::int64_t)>& store) {
    deviceWalk(session, oid(root), [&](const VarBind& vb) {
      if (const auto n = number(vb.value)) store(rows[oidIndexInt(oidText(vb.name))], *n);
    });
  };
  const auto unsignedNumber = [&](const char* root, const std::function<void(IfRow&, std::uint64_t)>& store) {
    deviceWalk(session, oid(root), [&](const VarBind& vb) {
      if (const auto n = nonNegative(vb.value)) store(rows[oidIndexInt(oidText(vb.name))], *n);
    });
  };
  each("1.3.6.1.2.1.2.2.1.2", text(&IfRow::Descr));
  numeric("1.3.6.1.2.1.2.2.1.7", [](IfRow& r, std::int64_t n) { r.AdminStatus = n; });
  numeric("1.3.6.1.2.1.2.2.1.8", [](IfRow& r, std::int64_t n) { r.OperStatus = n; });
  deviceWalk(session, oid("1.3.6.1.2.1.2.2.1.5"), [&](const VarBind& vb) {
    const auto n = nonNegative(vb.value);
    if (!n || *n == 0) return;
    IfRow& r = rows[oidIndexInt(oidText(vb.name))];
    if (r.SpeedMbps == 0) r.SpeedMbps = *n / 1'000'000;
  });
  each("1.3.6.1.2.1.31.1.1.1.1", text(&IfRow::Name));
  each("1.3.6.1.2.1.31.1.1.1.18", text(&IfRow::Alias));
  deviceWalk(session, oid("1.3.6.1.2.1.31.1.1.1.15"), [&](const VarBind& vb) {
    const auto n = nonNegative(vb.value);
    if (n && *n != 0) rows[oidIndexInt(oidText(vb.name))].SpeedMbps = *n;
  });
  unsignedNumber("1.3.6.1.2.1.31.1.1.1.6", [](IfRow& r, std::uint64_t n) { r.InOctets = n; });
  unsignedNumber("1.3.6.1.2.1.31.1.1.1.10", [](IfRow& r, std::uint64_t n) { r.OutOctets = n; });
  return rows;
}

OidProfile oidProfileFor(std::string_view vendor) {
  const std::string v = toLowerAscii(trimSpace(vendor));
  if (v == "hp_aruba") return {"hp", "1.3.6.1.4.1.11.2.14.11.5.1.9.6.1.0", "", ""};
  if (v == "cisco_catalyst") {
    return {"cisco", "1.3.6.1.4.1.9.9.109.1.1.1.1.8", "1.3.6.1.4.1.9.9.48.1.1.1.5", "1.3.6.1.4.1.9.9.48.1.1.1.6"};
  }
  return {};
}

std::optional<std::int64_t> readCPU(const OidProfile& profile, Session& session) {
  if (profile.cpu.empty()) return std::nullopt;
  return average(session, oid(profile.cpu));
}

std::optional<std::int64_t> hostResourcesCPU(Session& session) {
  return average(session, oid("1.3.6.1.2.1.25.3.3.1.2"));
}

std::optional<std::int64_t> readMem(const OidProfile& profile, Session& session) {
  if (profile.memUsed.empty() || profile.memFree.empty()) return std::nullopt;
  const auto used = walkByLast(session, oid(profile.memUsed));
  const auto freeBytes = walkByLast(session, oid(profile.memFree));
  std::uint64_t usedTotal = 0, total = 0;
  for (const auto& [key, u] : used) {
    const auto f = freeBytes.find(key);
    usedTotal += u;
    total += u + (f == freeBytes.end() ? 0 : f->second);
  }
  if (total == 0) return std::nullopt;
  return static_cast<std::int64_t>(usedTotal * 100 / total);
}

std::optional<std::int64_t> hostResourcesMem(Session& session) {
  std::map<std::string, std::string> descr;
  deviceWalk(session, oid("1.3.6.1.2.1.25.2.3.1.3"),
             [&](const VarBind& vb) { descr[lastComponent(vb.name)] = valueText(vb.value); });
  const auto size = walkByLast(session, oid("1.3.6.1.2.1.25.2.3.1.5"));
  const auto used = walkByLast(session, oid("1.3.6.1.2.1.25.2.3.1.6"));
  for (const auto& [key, text] : descr) {
    const std::string lower = toLowerAscii(text);
    if (lower.find("physical memory") == std::string::npos && lower.find("ram") == std::string::npos &&
        lower.find("real memory") == std::string::npos) {
      continue;
    }
    const auto s = size.find(key);
    if (s == size.end() || s->second == 0) continue;
    const auto u = used.find(key);
    return static_cast<std::int64_t>((u == used.end() ? 0 : u->second) * 100 / s->second);
  }
  return std::nullopt;
}

PoE walkPoE(Session& session) {
  PoE poe;
  std::int64_t budget = 0, consumption = 0;
  bool any = false;
  deviceWalk(session, oid("1.3.6.1.2.1.105.1.3.1.1.2"), [&](const VarBind& vb) {
    if (const auto n = number(vb.value)) budget += *n, any = true;
  });
  deviceWalk(session, oid("1.3.6.1.2.1.105.1.3.1.1.4"), [&](const VarBind& vb) {
    if (const auto n = number(vb.value)) consumption += *n, any = true;
  });
  if (any) poe.main = json{{"budget_watts", budget}, {"consumption_watts", consumption}};
  std::map<std::string, std::int64_t> status, classes;
  deviceWalk(session, oid("1.3.6.1.2.1.105.1.1.1.6"), [&](const VarBind& vb) {
    if (const auto n = number(vb.value)) status[poePortIndex(oidText(vb.name))] = *n;
  });
  deviceWalk(session, oid("1.3.6.1.2.1.105.1.1.1.10"), [&](const VarBind& vb) {
    if (const auto n = number(vb.value)) classes[poePortIndex(oidText(vb.name))] = *n;
  });
  for (const auto& [port, s] : status) {  // std::map: ascending text order
    json record{{"port", port}, {"status", poeStatusWord(s)}};
    if (const auto c = classes.find(port); c != classes.end() && c->second > 0) record["class"] = c->second;
    poe.ports.push_back(std::move(record));
  }
  return poe;
}

Vlans walkVLANs(Session& session) {
  Vlans out;
  std::map<std::int64_t, std::string> names;
  deviceWalk(session, oid("1.3.6.1.2.1.17.7.1.4.3.1.1"),
             [&](const VarBind& vb) { names[oidIndexInt(oidText(vb.name))] = valueText(vb.value); });
  for (const auto& [id, name] : names) out.vlans.push_back(json{{"id", id}, {"name", name}});
  std::map<std::string, std::int64_t> pvid;
  deviceWalk(session, oid("1.3.6.1.2.1.17.7.1.4.5.1.1"), [&](const VarBind& vb) {
    if (const auto n = number(vb.value)) pvid[lastComponent(vb.name)] = *n;
  });
  if (!pvid.empty()) out.portPvid = std::move(pvid);
  return out;
}

namespace {

portal::NetworkDeviceSample pollSNMPWith(std::int64_t deviceId, std::string_view vendor, const std::string& label,
                                         Session& session) {
  portal::NetworkDeviceSample sample;
  sample.DeviceID = deviceId;
  std::map<std::string, json> payload;
  payload["snmp_version"] = label;

  const auto scalars = session.get({oid("1.3.6.1.2.1.1.3.0"), oid("1.3.6.1.2.1.1.1.0"), oid("1.3.6.1.2.1.1.5.0"),
                                    oid("1.3.6.1.2.1.1.6.0"), oid("1.3.6.1.2.1.1.4.0")});
  if (!scalars) {
    sample.Error = "scalar GET: " + scalars.error().message();
    return sample;
  }
  for (const VarBind& vb : *scalars) {
    const std::string name = oidText(vb.name);
    const std::string text = valueText(vb.value);
    if (name == "1.3.6.1.2.1.1.4.0") {
      if (!text.empty()) payload["sys_contact"] = text;
    } else if (name == "1.3.6.1.2.1.1.5.0") {
      payload["sys_name"] = text;
    } else if (name == "1.3.6.1.2.1.1.6.0") {
      if (!text.empty()) payload["sys_location"] = text;
    } else if (name == "1.3.6.1.2.1.1.1.0") {
      payload["sys_descr"] = text;
    } else if (name == "1.3.6.1.2.1.1.3.0") {
      if (const auto ticks = number(vb.value)) {
        sample.UptimeSec = *ticks / 100;
        payload["uptime_sec"] = *sample.UptimeSec;
      }
    }
  }

  const auto rows = walkInterfaces(session);
  if (!rows.empty()) {
    json detail = json::array();
    std::int64_t up = 0;
    for (const auto& [index, r] : rows) {
      if (r.OperStatus == 1) ++up;
      const bool nameBlank = trimSpace(r.Name).empty();
      json record{{"index", index},
                  {"name", !nameBlank ? r.Name : !trimSpace(r.Descr).empty() ? r.Descr : std::string()},
                  {"descr", r.Descr},
                  {"oper", ifStatusWord(r.OperStatus)},
                  {"admin", ifStatusWord(r.AdminStatus)},
                  {"oper_n", r.OperStatus}};
      if (!r.Alias.empty()) record["alias"] = r.Alias;
      if (r.SpeedMbps != 0) record["speed_mbps"] = r.SpeedMbps;
      if (r.InOctets != 0) record["in_octets"] = r.InOctets;
      if (r.OutOctets != 0) record["out_octets"] = r.OutOctets;
      detail.push_back(std::move(record));
    }
    const auto total = static_cast<std::int64_t>(rows.size());
    sample.InterfacesTotal = total;
    sample.InterfacesUp = up;
    payload["interfaces_detail"] = std::move(detail);
    payload["if_count"] = total;
  }

  const OidProfile profile = oidProfileFor(vendor);
  std::string source = profile.name;
  auto cpu = readCPU(profile, session);
  if (!cpu) {
    cpu = hostResourcesCPU(session);
    source = "host-resources";
  }
  if (cpu) {
    sample.CPUPct = *cpu;
    payload["cpu_pct"] = *cpu;
    payload["cpu_source"] = source;
  }
  source = profile.name;
  auto mem = readMem(profile, session);
  if (!mem) {
    mem = hostResourcesMem(session);
    source = "host-resources";
  }
  if (mem) {
    sample.MemPct = *mem;
    payload["mem_pct"] = *mem;
    payload["mem_source"] = source;
  }

  PoE poe = walkPoE(session);
  if (poe.main) payload["poe"] = std::move(*poe.main);
  if (!poe.ports.empty()) payload["poe_ports"] = std::move(poe.ports);
  Vlans vlans = walkVLANs(session);
  if (!vlans.vlans.empty()) payload["vlans"] = std::move(vlans.vlans);
  if (vlans.portPvid) payload["port_pvid"] = *vlans.portPvid;

  sample.OK = true;
  sample.Payload = std::move(payload);
  return sample;
}

}  // namespace

portal::NetworkDeviceSample pollSNMP(const portal::NetworkDevice& device) {
  const DeviceSession built = buildSNMP(device);
  auto session = Session::connect(built.settings);
  if (!session) {
    portal::NetworkDeviceSample sample;
    sample.DeviceID = device.ID;
    sample.Error = "connect: " + session.error().message();
    return sample;
  }
  return pollSNMPWith(device.ID, device.Vendor, built.versionLabel, **session);
}

}  // namespace kovo::snmp
