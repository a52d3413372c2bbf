#include "arp/arp_scan.h"

#include "base/text.h"
#include "netdevices/poll.h"
#include "portal/reports.h"

namespace kovo::arp {

namespace {

struct ARPReport {
  const std::vector<ARPEntry>& entries;
  void writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("entries", entries);
    w.endObject();
  }
};

bool isSNMPVendor(std::string_view vendor) {
  for (std::string_view v :
       {"netgear", "pfsense", "hp_aruba", "dell_switch", "snmp_generic", "cisco_catalyst"}) {
    if (vendor == v) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<ARPEntry>> arpFromVendor(const portal::NetworkDevice& device,
                                            const ArpSettings& settings) {
  const std::string vendor = toLowerAscii(device.Vendor);
  if (vendor == "unifi") return arpFromUniFi(device, settings);
  if (vendor == "mikrotik") return arpFromMikroTik(device, settings);
  if (vendor == "sonicwall") return arpFromSonicWall(device, settings);
  if (isSNMPVendor(vendor)) return arpFromSNMP(device, settings);
  return fail("vendor " + kovo::quoted(device.Vendor) + " has no ARP collector yet");
}

commands::Outcome doARPScan(const commands::CommandContext& context, const ArpSettings& settings) {
  auto devices = netdevices::fetchNetworkDevicesWorklist(context.config);
  if (!devices) return {"", -1, wrap("fetch worklist", devices.error())};
  if (devices->empty()) return {"no network devices to walk", 0, std::nullopt};

  std::vector<ARPEntry> entries;
  std::size_t okGateways = 0;
  std::vector<std::string> errors;
  for (const portal::NetworkDevice& device : *devices) {
    auto found = arpFromVendor(device, settings);
    if (!found) {
      errors.push_back(device.Name + ": " + found.error().message());
      continue;
    }
    ++okGateways;
    for (ARPEntry& entry : *found) {
      entry.GatewayDeviceID = device.ID;
      entries.push_back(std::move(entry));
    }
  }
  const std::string gateways = std::to_string(okGateways);
  if (!entries.empty()) {
    const std::string hosts = std::to_string(entries.size());
    if (auto uploaded = portal::postReportFile(context.config, "msp-agent.php",
                                               "network_arp_report", ARPReport{entries});
        !uploaded)
      return {"", -1,
              wrap("collected " + hosts + " ARP entries across " + gateways +
                       " gateway(s) but report upload failed",
                   uploaded.error())};
    std::string output = "ARP scan: " + hosts + " host(s) across " + gateways + " gateway(s) ok";
    if (!errors.empty()) output += ", " + std::to_string(errors.size()) + " gateway(s) errored";
    return {output, 0, std::nullopt};
  }
  if (errors.empty()) return {"no ARP entries returned", 0, std::nullopt};
  std::string joined;
  for (std::size_t i = 0; i < errors.size(); ++i) joined += (i == 0 ? "" : "; ") + errors[i];
  return {"", -1,
          Error("no ARP entries (all " + std::to_string(errors.size()) +
                " gateway(s) errored): " + joined)};
}

}  // namespace kovo::arp
