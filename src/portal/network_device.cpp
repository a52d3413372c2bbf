#include "portal/network_device.h"

#include "base/json_parse.h"

namespace kovo::portal {

Result<NetworkDevice> networkDeviceFromJson(const nlohmann::json& v) {
  if (!v.is_object()) return fail("network device: want an object, got " + std::string(v.type_name()));
  NetworkDevice d;
  ASSIGN_OR_RETURN(d.ID, memberInt(v, "id"));
  ASSIGN_OR_RETURN(d.Name, memberString(v, "name"));
  ASSIGN_OR_RETURN(d.Vendor, memberString(v, "vendor"));
  ASSIGN_OR_RETURN(d.Host, memberString(v, "host"));
  ASSIGN_OR_RETURN(d.Port, memberInt(v, "port"));
  ASSIGN_OR_RETURN(d.Username, memberString(v, "username"));
  ASSIGN_OR_RETURN(d.Password, memberString(v, "password"));
  ASSIGN_OR_RETURN(d.APIToken, memberString(v, "api_token"));
  ASSIGN_OR_RETURN(d.VerifyTLS, memberInt(v, "verify_tls"));
  ASSIGN_OR_RETURN(d.PollIntervalSec, memberInt(v, "poll_interval_sec"));
  ASSIGN_OR_RETURN(d.SnmpVersion, memberString(v, "snmp_version"));
  ASSIGN_OR_RETURN(d.SnmpSecLevel, memberString(v, "snmp_sec_level"));
  ASSIGN_OR_RETURN(d.SnmpAuthProto, memberString(v, "snmp_auth_proto"));
  ASSIGN_OR_RETURN(d.SnmpAuthPass, memberString(v, "snmp_auth_pass"));
  ASSIGN_OR_RETURN(d.SnmpPrivProto, memberString(v, "snmp_priv_proto"));
  ASSIGN_OR_RETURN(d.SnmpPrivPass, memberString(v, "snmp_priv_pass"));
  ASSIGN_OR_RETURN(d.SnmpContext, memberString(v, "snmp_context"));
  return d;
}

Result<std::vector<NetworkDevice>> networkDevicesFromJson(const nlohmann::json& data) {
  std::vector<NetworkDevice> devices;
  if (!data.is_object()) return devices;
  const auto it = data.find("devices");
  if (it == data.end() || it->is_null()) return devices;
  if (!it->is_array()) return fail("devices: want a list, got " + std::string(it->type_name()));
  for (const nlohmann::json& entry : *it) {
    ASSIGN_OR_RETURN(NetworkDevice d, networkDeviceFromJson(entry));
    devices.push_back(std::move(d));
  }
  return devices;
}

void NetworkDeviceSample::writeJson(JsonWriter& w) const {
  w.beginObject().field("device_id", DeviceID).field("ok", OK);
  const auto optional = [&w](std::string_view key, const std::optional<std::int64_t>& v) {
    if (v) w.field(key, *v);
  };
  optional("cpu_pct", CPUPct);
  optional("mem_pct", MemPct);
  optional("uptime_sec", UptimeSec);
  optional("active_sessions", ActiveSessions);
  optional("vpn_tunnels_up", VPNTunnelsUp);
  optional("vpn_tunnels_total", VPNTunnelsTotal);
  optional("interfaces_up", InterfacesUp);
  optional("interfaces_total", InterfacesTotal);
  if (!Payload.empty()) w.field("payload", Payload);
  if (!Error.empty()) w.field("error", Error);
  w.endObject();
}

}  // namespace kovo::portal
