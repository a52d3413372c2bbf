// The network-device poll: the worklist the portal assigns to this probe,
// the vendor dispatch, the network_devices_poll command, and the number
// lookup the vendor pollers read their answers with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/dispatch.h"
#include "netdevices/device_client.h"
#include "portal/config.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

// GET network_devices_for_agent through the portal client. A transport
// failure comes back unchanged, a status of 300 or more as "worklist HTTP
// %d"; the envelope's success is not examined. The answer carries
// credentials, so no error text quotes it.
[[nodiscard]] Result<std::vector<portal::NetworkDevice>> fetchNetworkDevicesWorklist(
    const portal::Config& config);

// Walks the path of keys through nested objects (a key holding null is
// present) and reads the value there: a JSON number, or a text that begins
// with a decimal number ("45%" reads 45, leading blanks skipped). "nan",
// "inf" and numbers too large for a double are no numbers; so is every
// other value.
std::optional<double> numAt(const nlohmann::json& object, std::span<const std::string_view> path);
std::optional<double> numAt(const nlohmann::json& object,
                            std::initializer_list<std::string_view> path);

// The decimal number at the start of text (after blanks), as "%f" scans it;
// finite only.
std::optional<double> leadingNumber(std::string_view text);

// Toward zero, when the value is finite and the result fits 64 bits;
// otherwise nothing (converting such a double is undefined).
std::optional<std::int64_t> truncateToInt64(double value);

// numAt followed by truncateToInt64.
std::optional<std::int64_t> intAt(const nlohmann::json& object,
                                  std::initializer_list<std::string_view> path);

// A value as text: a text unchanged, null (or an absent member) empty, a
// number in its shortest form (57, 7.5), true/false, lists and objects as
// compact JSON.
std::string textOf(const nlohmann::json& value);
// The member's textOf; absent or not an object reads as empty.
std::string memberText(const nlohmann::json& object, std::string_view key);

using Poller = portal::NetworkDeviceSample (*)(const portal::NetworkDevice&, const PollSettings&);

struct PollerEntry {
  std::string_view vendor;  // lower case
  std::string_view name;    // "pollFortinet", ...
  Poller poll;
};

// The entry for a vendor text, lower-cased and compared exactly (no
// trimming); nullptr for vendors without a poller.
const PollerEntry* findPoller(std::string_view vendor);

// Never fails: every failure is in the sample ("vendor not implemented: "
// and the vendor text as received for vendors without a poller).
portal::NetworkDeviceSample pollNetworkDevice(const portal::NetworkDevice& device,
                                              const PollSettings& settings = {});

// A sample of the device that failed with this text.
portal::NetworkDeviceSample failedSample(const portal::NetworkDevice& device, std::string error);

// The network_devices_poll handler (the payload is ignored): every device
// in worklist order, one report "network_device_report" with all samples.
commands::Outcome doNetworkDevicesPoll(const commands::CommandContext& context,
                                       const PollSettings& settings = {});

}  // namespace kovo::netdevices
