// What the network-device pollers read from a device or the vendor cloud:
// the FortiOS monitor answers, the Meraki Dashboard lists, the PAN-OS XML
// answers (through the platform XML reader), the number lookup's texts and
// the PAN-OS uptime (first byte picks).
#include <cmath>

#include "fuzz_input.h"
#include "netdevices/device_client.h"
#include "netdevices/fortinet.h"
#include "netdevices/meraki.h"
#include "netdevices/paloalto.h"
#include "netdevices/poll.h"
#include "platform/xml.h"

namespace {

namespace nd = kovo::netdevices;
using kovo::fuzz::require;

void checkPair(const std::optional<std::int64_t>& up, const std::optional<std::int64_t>& total,
               std::int64_t perItem, const char* what) {
  require(up.has_value() == total.has_value(), what);
  if (total) require(*total > 0 && *up >= 0 && *up <= *total * perItem, what);
}

std::size_t cutLength(const nlohmann::json& v) {
  return v.is_string() ? v.get_ref<const std::string&>().size() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, text] = kovo::fuzz::select(data, size, 6);
  kovo::portal::NetworkDeviceSample s;
  switch (selector) {
    case 0: {
      if (const auto doc = nd::decodeShape(text, nd::JsonShape::kObject)) {
        nd::readFortinetResource(*doc, s);
        nd::readFortinetStatus(*doc, s);
        nd::readFortinetInterfaces(*doc, s);
        nd::readFortinetIpsec(*doc, s);
        checkPair(s.InterfacesUp, s.InterfacesTotal, 2,
                  "status and link count at most twice per interface");
        checkPair(s.VPNTunnelsUp, s.VPNTunnelsTotal, 1, "a tunnel is up once at most");
      }
      break;
    }
    case 1: {
      if (const auto doc = nd::decodeShape(text, nd::JsonShape::kAny)) {
        nd::readMerakiDeviceStatuses(*doc, s);
        nd::readMerakiUplinks(*doc, s);
        nd::readMerakiClients(*doc, s);
        checkPair(s.InterfacesUp, s.InterfacesTotal, 1, "online devices are some of the counted");
        checkPair(s.VPNTunnelsUp, s.VPNTunnelsTotal, 1, "active uplinks are some of the uplinks");
        std::int64_t counted = 0;
        for (const char* key : {"online", "offline", "alerting", "dormant"})
          counted += s.Payload.at(key).get<std::int64_t>();
        require(counted == s.InterfacesTotal.value_or(0), "the pair is the four counts");
      }
      break;
    }
    case 2:
    case 3: {
      nd::readPanSystemInfo(text, s);
      nd::readPanResources(text, s);
      nd::readPanInterfaces(text, s);
      nd::readPanIpsec(text, s);
      require(cutLength(s.Payload.at("info_xml")) <= 6'000 + 3, "the info answer is cut");
      require(cutLength(s.Payload.at("interfaces_xml")) <= 8'000 + 3,
              "the interface answer is cut");
      require(cutLength(s.Payload.at("ipsec_xml")) <= 4'000 + 3, "the IPsec answer is cut");
      if (s.UptimeSec) require(*s.UptimeSec > 0, "an uptime is set only when positive");
      checkPair(s.InterfacesUp, s.InterfacesTotal, 1, "up entries are some of the entries");
      require(s.VPNTunnelsUp == s.VPNTunnelsTotal, "every association counts as up");
      if (const auto doc = kovo::platform::parseXml(text))
        require(!doc->name.empty(), "an element has a name");
      break;
    }
    case 4: {
      if (const auto v = nd::leadingNumber(text)) {
        require(std::isfinite(*v), "numbers are finite");
        (void)nd::truncateToInt64(*v);
      }
      (void)nd::numAt(nlohmann::json{{"v", std::string(text)}}, {"v"});
      break;
    }
    default:
      (void)nd::panUptimeSec(text);
      break;
  }
  return 0;
}
