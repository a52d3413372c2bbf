#include "core/host_state.h"

#include "base/json_writer.h"
#include "hoststate/hardware.h"
#include "hoststate/records.h"
#include "hoststate/security.h"

namespace kovo::core {

namespace {

struct HostState {
  hoststate::Inventory inventory;
  hoststate::Telemetry telemetry;
  hoststate::Monitoring monitoring;
  hoststate::Security security;
};

// The parts of the inventory the collectors provide so far; the rest stays
// empty until the system-metrics sources arrive.
hoststate::Inventory collectInventory() {
  hoststate::Inventory inv;
  const hoststate::HardwareIdentity hw = hoststate::windowsHardwareIdentity();
  inv.Manufacturer = hw.Manufacturer;
  inv.Model = hw.Model;
  inv.SerialNumber = hw.Serial;
  hoststate::applyDellIdentity(inv);
  inv.ScreenConnectGUID = hoststate::detectScreenConnectGUID();
  return inv;
}

HostState collect() {
  HostState s;
  s.inventory = collectInventory();
  s.security = hoststate::securityWindows();
  return s;
}

}  // namespace

portal::HostSections collectHostSections() {
  const HostState s = collect();
  return portal::HostSections{toJson(s.inventory), toJson(s.telemetry), toJson(s.monitoring),
                              toJson(s.security)};
}

portal::EnrollIdentity enrollIdentity() {
  // Enrollment sends only these four; the hardware queries are not needed.
  const hoststate::Inventory inv;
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
