#include "scans/usb_scan.h"

#include "base/json_parse.h"
#include "base/text.h"
#include "commands/exec.h"
#include "platform/process.h"
#include "portal/reports.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

constexpr auto kQueryTimeout = 20s;
constexpr auto kRegTimeout = 20s;

// The member whose name matches without regard to case; a text or null.
Result<std::string> textMember(const nlohmann::json& object, std::string_view key) {
  for (const auto& [name, value] : object.items()) {
    if (!equalsIgnoreCaseAscii(name, key)) continue;
    if (value.is_null()) return std::string();
    if (!value.is_string())
      return fail("cannot read " + std::string(value.type_name()) + " into \"" + name + "\"");
    return value.get<std::string>();
  }
  return std::string();
}

Result<UsbDevice> deviceFrom(const nlohmann::json& v) {
  if (!v.is_object()) return fail("device: want an object");
  UsbDevice d;
  std::string friendly;
  ASSIGN_OR_RETURN(friendly, textMember(v, "FriendlyName"));
  ASSIGN_OR_RETURN(d.type, textMember(v, "Class"));
  ASSIGN_OR_RETURN(d.status, textMember(v, "Status"));
  ASSIGN_OR_RETURN(d.id, textMember(v, "InstanceId"));
  d.name = friendly.empty() ? d.id : friendly;
  std::string upperId = d.id;
  for (char& c : upperId) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  d.is_storage = upperId.find("USBSTOR") != std::string::npos ||
                 equalsIgnoreCaseAscii(d.type, "DiskDrive") || equalsIgnoreCaseAscii(d.type, "WPD");
  return d;
}

Result<std::vector<UsbDevice>> devicesFrom(const nlohmann::json& doc) {
  if (!doc.is_array()) return fail("want a list");
  std::vector<UsbDevice> devices;
  for (const auto& entry : doc) {
    ASSIGN_OR_RETURN(UsbDevice d, deviceFrom(entry));
    devices.push_back(std::move(d));
  }
  return devices;
}

}  // namespace

const std::string_view kUsbScript =
    "Get-PnpDevice -PresentOnly -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -like "
    "'USB*' -or "
    "$_.InstanceId -like 'USBSTOR*' } | Select-Object FriendlyName,Class,Status,InstanceId | "
    "ConvertTo-Json "
    "-Compress";

void UsbDevice::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("id").value(id);
  w.key("is_storage").value(is_storage);
  w.key("name").value(name);
  w.key("status").value(status);
  w.key("type").value(type);
  w.endObject();
}

void UsbReport::writeJson(JsonWriter& w) const {
  std::size_t storage = 0;
  for (const auto& d : devices) storage += d.is_storage ? 1 : 0;
  w.beginObject();
  w.key("count").value(devices.size());
  w.key("devices").value(devices);
  w.key("os").value("windows");
  w.key("storage_count").value(storage);
  w.endObject();
}

std::vector<UsbDevice> parseWindowsUsb(std::string_view output) {
  const std::string_view text = trimSpace(output);
  if (text.empty()) return {};
  const auto doc = parseJson(text);
  if (!doc) return {};
  if (auto list = devicesFrom(*doc)) return std::move(*list);
  if (auto one = deviceFrom(*doc)) return {std::move(*one)};
  return {};
}

commands::Outcome doUsbScan(const commands::CommandContext& context) {
  UsbReport report;
  report.devices = parseWindowsUsb(commands::runPwshScript(kQueryTimeout, kUsbScript));
  std::size_t storage = 0;
  for (const auto& d : report.devices) storage += d.is_storage ? 1 : 0;
  if (auto sent = portal::postReportFile(context.config, "msp-agent.php", "usb_report", report);
      !sent) {
    return {"", 1, sent.error()};
  }
  return {"reported " + std::to_string(report.devices.size()) + " USB device(s), " +
              std::to_string(storage) + " storage",
          0, std::nullopt};
}

std::string usbPolicyMode(std::string_view payload) {
  const auto doc = parseJson(payload);
  if (doc && doc->is_object()) {
    const auto mode = doc->find("mode");
    if (mode != doc->end() && mode->is_string() && mode->get<std::string>() == "allow")
      return "allow";
  }
  return "block";
}

commands::Outcome applyUsbPolicy(std::string_view mode) {
  const bool block = mode == "block";
  const std::string value = block ? "4" : "3";
  const std::string word = block ? "disabled" : "enabled";
  platform::ProcessSpec launch{"reg",
                               {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\USBSTOR", "/v",
                                "Start", "/t", "REG_DWORD", "/d", value, "/f"},
                               std::nullopt,
                               platform::OutputCapture::kStdoutOnly,
                               kRegTimeout};
  const auto ran = platform::runProcess(launch);
  // The policy holds only when reg says it wrote the value.
  if (!ran) return {"", -1, wrap("USB mass-storage policy not applied", ran.error())};
  if (ran->exitStatus != 0) {
    return {"", ran->exitStatus == -1 ? -1 : ran->exitStatus,
            Error("USB mass-storage policy not applied: reg " + platform::describeExit(*ran) +
                  (ran->output.empty() ? "" : ": " + std::string(trimSpace(ran->output))))};
  }
  return {"USB mass-storage " + word + " (USBSTOR Start=" + value + ").\n" + ran->output, 0,
          std::nullopt};
}

commands::Outcome handleUsbPolicy(const commands::CommandContext& context) {
  return applyUsbPolicy(usbPolicyMode(context.command.Payload));
}

}  // namespace kovo::scans
