// The SNMP collector: ifDescr for the interface names, then the
// ipNetToMediaPhysAddress column, always version 2c with the device's
// password as the community.
#include <map>

#include "arp/arp_scan.h"
#include "snmp/ber.h"
#include "snmp/device_session.h"
#include "snmp/message.h"
#include "snmp/session.h"

namespace kovo::arp {

Result<std::vector<ARPEntry>> arpFromSNMP(const portal::NetworkDevice& device,
                                          const ArpSettings& settings) {
  // Version 2c whatever the device's SNMP fields say: the v3 fields stay out.
  portal::NetworkDevice v2c;
  v2c.Host = device.Host;
  v2c.Port = device.Port;
  v2c.Password = device.Password;
  snmp::SessionSettings s = snmp::buildSNMP(v2c).settings;
  s.timeout = settings.snmpTimeout;
  auto opened = snmp::Session::connect(s);
  if (!opened) return fail(wrap("connect", opened.error()));
  snmp::Session& session = **opened;

  const snmp::Oid ifDescr = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
  const snmp::Oid physAddress = {1, 3, 6, 1, 2, 1, 4, 22, 1, 2};
  std::map<std::string, std::string> descriptions;
  // A failed walk keeps what it collected.
  (void)session.bulkWalk(ifDescr, [&](const snmp::VarBind& vb) {
    if (vb.name.empty()) return;
    descriptions[std::to_string(vb.name.back())] = snmp::valueText(vb.value);
  });
  std::vector<ARPEntry> entries;
  (void)session.bulkWalk(physAddress, [&](const snmp::VarBind& vb) {
    const auto key = netToMediaKey("." + snmp::oidText(vb.name));
    if (!key || vb.value.type != snmp::tag::kOctetString) return;
    ARPEntry entry;
    entry.IP = key->ip;
    entry.MAC = macFromOctets(vb.value.bytes);
    if (entry.IP.empty() || entry.MAC.empty()) return;
    if (const auto it = descriptions.find(key->ifIndex); it != descriptions.end())
      entry.Interface = it->second;
    entries.push_back(std::move(entry));
  });
  return entries;
}

}  // namespace kovo::arp
