#include "netdiscovery/device.h"

namespace kovo::netdiscovery {

namespace {

template <class T>
void listOrNull(JsonWriter& w, std::string_view name, const std::vector<T>& list) {
  w.key(name);
  if (list.empty()) {
    w.nullValue();
  } else {
    w.value(list);
  }
}

}  // namespace

void Device::writeJson(JsonWriter& w) const {
  w.beginObject().field("ip", ip).field("mac", mac).field("hostname", hostname);
  listOrNull(w, "open_ports", open_ports);
  w.field("type", type).field("snmp_name", snmp_name).field("snmp_descr", snmp_descr);
  w.key("tags").nullValue();
  w.endObject();
}

void ScanResult::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("subnet", subnet)
      .field("agent_ip", agent_ip)
      .field("gateway", gateway)
      .field("duration_ms", duration_ms);
  listOrNull(w, "devices", devices);
  listOrNull(w, "links", links);
  w.endObject();
}

}  // namespace kovo::netdiscovery
