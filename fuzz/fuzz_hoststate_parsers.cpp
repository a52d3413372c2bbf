// The Windows tools' answers that the host-state collectors read: identity
// script, wmic, ScreenConnect, services, firewall, Defender, Security
// Center and BitLocker.
#include "fuzz_input.h"
#include "hoststate/hardware.h"
#include "hoststate/monitoring.h"
#include "hoststate/security.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hs = kovo::hoststate;
  const auto [selector, text] = kovo::fuzz::select(data, size, 9);
  switch (selector) {
    case 0:
      (void)hs::parseHardwareIdentity(text);
      break;
    case 1:
      (void)hs::parseWmicValue(text, "SerialNumber");
      break;
    case 2:
      (void)hs::parseScreenConnectGUID(text);
      break;
    case 3:
      if (const auto services = hs::parseProblemServices(text)) {
        kovo::fuzz::require(!services->empty(), "null, never an empty list");
      }
      break;
    case 4:
      (void)hs::parseFirewallState(text);
      break;
    case 5:
      (void)hs::parseDefenderStatus(text);
      break;
    case 6:
      (void)hs::parseSecurityCenterProducts(text);
      break;
    case 7:
      (void)hs::diskEncryptionState(hs::parseBitLockerVolumes(text), "C:");
      break;
    default:
      (void)hs::dellExpressServiceCode(text);
      break;
  }
  return 0;
}
