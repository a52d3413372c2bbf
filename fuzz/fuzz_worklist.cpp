// The network-device worklist as the portal answers it, through the SNMP
// settings each entry selects.
#include "fuzz_input.h"
#include "portal/client.h"
#include "portal/network_device.h"
#include "snmp/device_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto envelope = kovo::portal::decodeEnvelope(kovo::fuzz::asText(data, size));
  if (!envelope) return 0;
  const auto devices = kovo::portal::networkDevicesFromJson(envelope->data);
  if (!devices) return 0;
  for (const auto& device : *devices) {
    const auto built = kovo::snmp::buildSNMP(device);
    kovo::fuzz::require(built.settings.port != 0, "a port is always chosen");
    kovo::fuzz::require(built.versionLabel == "2c" || built.versionLabel == "3", "a version label");
  }
  return 0;
}
