#include "core/host_state.h"

#include "base/json_writer.h"
#include "hoststate/records.h"

namespace kovo::core {

namespace {

// What the collectors report; they fill these records in as they land.
struct HostState {
  hoststate::Inventory inventory;
  hoststate::Telemetry telemetry;
  hoststate::Monitoring monitoring;
  hoststate::Security security;
};

HostState collect() { return HostState{}; }

}  // namespace

portal::HostSections collectHostSections() {
  const HostState s = collect();
  return portal::HostSections{toJson(s.inventory), toJson(s.telemetry), toJson(s.monitoring),
                              toJson(s.security)};
}

portal::EnrollIdentity enrollIdentity() {
  const hoststate::Inventory inv = collect().inventory;
  return portal::EnrollIdentity{inv.MachineID, inv.Hostname, inv.OS, inv.OSVersion};
}

std::string probeDocument() {
  const HostState s = collect();
  JsonWriter w(JsonWriter::Style::kIndented);
  w.beginObject()
      .field("inventory", s.inventory)
      .field("monitoring", s.monitoring)
      .field("security", s.security)
      .field("telemetry", s.telemetry)
      .endObject();
  return w.take();
}

}  // namespace kovo::core
