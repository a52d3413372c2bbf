// The answers of the login-based gateways (first byte picks the reader):
// RouterOS resource, lists and durations, the SonicOS tree counters and
// ARP report, the UniFi site answers and client/device lists, the RouterOS
// ARP table, and the SNMP ARP identifiers and values.
#include <set>

#include "arp/readers.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "netdevices/mikrotik.h"
#include "netdevices/sonicwall.h"
#include "netdevices/unifi.h"

namespace {

using kovo::fuzz::require;
using nlohmann::json;

bool isMacText(std::string_view mac) {
  if (mac.size() != 17) return false;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const char c = mac[i];
    if (i % 3 == 2 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void checkSample(const kovo::portal::NetworkDeviceSample& s) {
  for (const auto& pair : {std::pair{s.InterfacesUp, s.InterfacesTotal}, std::pair{s.VPNTunnelsUp, s.VPNTunnelsTotal}})
    require(pair.first.has_value() == pair.second.has_value(), "up and total are set together");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, text] = kovo::fuzz::select(data, size, 8);
  namespace nd = kovo::netdevices;
  namespace arp = kovo::arp;
  switch (selector) {
    case 0: {
      require(nd::mikrotikDurationSec(text) >= 0, "a duration is never negative");
      const auto count = nd::countListElements(text);
      const auto doc = kovo::parseJson(text);
      if (doc && doc->is_array()) {
        require(count.has_value() && *count == static_cast<std::int64_t>(doc->size()),
                "the counter counts what the parser reads");
      } else if (doc) {
        require(!count.has_value(), "only lists are counted");
      }
      return 0;
    }
    case 7: {
      if (const auto key = arp::netToMediaKey(text)) require(key->ifIndex.find('.') == std::string::npos, "one index");
      const std::string mac = arp::macFromOctets(text);
      require(mac.empty() == (text.size() < 6), "six bytes make a MAC");
      require(mac.empty() || isMacText(mac), "MAC form");
      const std::string fromName = arp::macFromHostname(text);
      require(fromName.empty() || isMacText(fromName), "MAC form from a host name");
      (void)arp::isPrivateAddress(text);
      return 0;
    }
    default:
      break;
  }
  const auto doc = kovo::parseJson(text);
  if (!doc) {
    if (selector == 5) require(arp::unifiDataObjects(text).empty(), "no JSON, no objects");
    if (selector == 6) require(!arp::arpEntriesFromMikroTik(text).has_value(), "no JSON, an error");
    return 0;
  }
  kovo::portal::NetworkDeviceSample s;
  switch (selector) {
    case 1:
      if (doc->is_object()) nd::readMikroTikResource(*doc, s);
      if (doc->is_array()) {
        nd::readMikroTikInterfaces(*doc, s);
        nd::readMikroTikPeers(*doc, s);
        require(*s.VPNTunnelsUp <= *s.VPNTunnelsTotal, "established peers are peers");
      }
      break;
    case 2: {
      const nd::UpTotal i = nd::countInterfaces(*doc);
      const nd::UpTotal v = nd::countVPNTunnels(*doc);
      require(i.up >= 0 && i.total >= 0 && v.up >= 0 && v.total >= 0, "counts are never negative");
      if (doc->is_object()) {
        nd::readSonicWallSystem(*doc, s);
        nd::readSonicWallSystemStatus(*doc, s);
      }
      for (const auto& e : arp::arpEntriesFromSonicWall(*doc))
        require(!e.IP.empty() && !e.MAC.empty(), "an entry has an address and a MAC");
      break;
    }
    case 3:
    case 4:
      if (doc->is_object()) {
        nd::readUniFiSysinfo(*doc, s);
        nd::readUniFiHealth(*doc, s);
        nd::readUniFiDevices(*doc, s);
        nd::readUniFiClients(*doc, s);
        if (s.InterfacesUp) require(*s.InterfacesUp <= *s.InterfacesTotal, "healthy subsystems are subsystems");
      }
      break;
    case 5: {
      const auto objects = arp::unifiDataObjects(text);
      const auto half = objects.size() / 2;
      const std::vector<json> clients(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(half));
      const std::vector<json> devices(objects.begin() + static_cast<std::ptrdiff_t>(half), objects.end());
      std::set<std::string> keys;
      for (const auto& e : arp::arpEntriesFromUniFi(clients, devices)) {
        require(arp::isPrivateAddress(e.IP), "only private addresses");
        require(e.MAC.empty() || e.MAC == kovo::toLowerAscii(e.MAC), "MACs in lower case");
        require(keys.insert(e.MAC.empty() ? "ip:" + e.IP : e.MAC).second, "one entry per MAC");
      }
      break;
    }
    case 6:
      if (const auto entries = arp::arpEntriesFromMikroTik(text)) {
        for (const auto& e : *entries) require(!e.IP.empty() && !e.MAC.empty(), "an entry has both");
      }
      break;
  }
  checkSample(s);
  return 0;
}
