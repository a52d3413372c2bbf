// The wake_on_lan command: the standard magic packet for a MAC address,
// sent as a UDP datagram to ports 9 and 7 of a (normally broadcast)
// destination.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "commands/dispatch.h"

namespace kovo::netdiscovery {

using MacBytes = std::array<std::uint8_t, 6>;
inline constexpr std::size_t kMagicPacketSize = 102;
using MagicPacket = std::array<std::uint8_t, kMagicPacketSize>;

// Six two-digit groups separated by ":" or "-", three four-digit groups
// separated by ".", or the 12 digits with any ":", "-", "." and " " in
// between; surrounding white space is ignored. Longer hardware addresses
// (EUI-64) are refused. Error "invalid MAC %q" with the trimmed text.
[[nodiscard]] Result<MacBytes> parseMACBytes(std::string_view text);

// Six 0xFF bytes, then the address 16 times.
MagicPacket magicPacket(const MacBytes& mac);

struct WakeRequest {
  std::string mac;        // as the portal wrote it; the output repeats it
  std::string broadcast;  // destination address; see wakeDestination
};
// The payload object's "mac" and "broadcast" text members.
[[nodiscard]] Result<WakeRequest> decodeWakeOnLAN(const nlohmann::json& payload);

// The broadcast text trimmed, or 255.255.255.255 when that leaves nothing.
std::string wakeDestination(std::string_view broadcast);

// "magic packet sent to <mac> via <destination>" when at least one of the
// two datagrams went out; the last failure (exit code 1) when neither did.
// A payload that is not a JSON object is "bad payload: ..." with -1.
commands::Outcome doWakeOnLAN(const commands::CommandContext& context);

}  // namespace kovo::netdiscovery
