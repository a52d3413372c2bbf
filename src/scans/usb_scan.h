// usb_scan and usb_policy_apply: the USB devices present, and USB mass
// storage blocked or allowed machine-wide through the USBSTOR driver's start
// type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct UsbDevice {
  std::string id;
  bool is_storage = false;
  std::string name;
  std::string status;
  std::string type;

  void writeJson(JsonWriter& w) const;
  bool operator==(const UsbDevice&) const = default;
};

struct UsbReport {
  std::vector<UsbDevice> devices;  // [] when none

  void writeJson(JsonWriter& w) const;
};

extern const std::string_view kUsbScript;

// Get-PnpDevice's ConvertTo-Json output: a list, or one object for one
// device; key names in any letter case; anything unreadable is no devices.
std::vector<UsbDevice> parseWindowsUsb(std::string_view output);

commands::Outcome doUsbScan(const commands::CommandContext& context);

// "block" or "allow" from a usb_policy_apply payload; anything else blocks.
std::string usbPolicyMode(std::string_view payload);
commands::Outcome applyUsbPolicy(std::string_view mode);
commands::Outcome handleUsbPolicy(const commands::CommandContext& context);

}  // namespace kovo::scans
