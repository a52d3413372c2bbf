#include "scans/smart_scan.h"

#include "base/json_parse.h"
#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "hoststate/inventory.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

constexpr auto kQueryTimeout = 45s;

Result<Disk> diskFrom(const nlohmann::json& v) {
  if (!v.is_object()) return fail("disk: want an object, got " + std::string(v.type_name()));
  Disk d;
  ASSIGN_OR_RETURN(d.device_id, memberString(v, "device_id"));
  ASSIGN_OR_RETURN(d.model, memberString(v, "model"));
  ASSIGN_OR_RETURN(d.serial, memberString(v, "serial"));
  ASSIGN_OR_RETURN(d.size_gb, memberInt(v, "size_gb"));
  ASSIGN_OR_RETURN(d.health_status, memberString(v, "health_status"));
  ASSIGN_OR_RETURN(d.media_type, memberString(v, "media_type"));
  ASSIGN_OR_RETURN(d.temp_c, memberInt(v, "temp_c"));
  ASSIGN_OR_RETURN(d.power_on_hours, memberInt(v, "power_on_hours"));
  ASSIGN_OR_RETURN(d.power_cycle_count, memberInt(v, "power_cycle_count"));
  ASSIGN_OR_RETURN(d.reallocated_sectors, memberInt(v, "reallocated_sectors"));
  ASSIGN_OR_RETURN(d.pending_sectors, memberInt(v, "pending_sectors"));
  ASSIGN_OR_RETURN(d.uncorrectable_errors, memberInt(v, "uncorrectable_errors"));
  ASSIGN_OR_RETURN(d.wear_leveling, memberInt(v, "wear_leveling"));
  ASSIGN_OR_RETURN(d.read_error_rate, memberInt(v, "read_error_rate"));
  return d;
}

}  // namespace

// Each counter only when the counter object exists and holds a non-zero
// value; text through string expansion, numbers through integer casts.
const std::string_view kSmartScript =
    "$list = @()\n"
    "foreach ($d in Get-PhysicalDisk -ErrorAction SilentlyContinue) {\n"
    "    $c = $d | Get-StorageReliabilityCounter -ErrorAction SilentlyContinue\n"
    "    function Counter($name) { if ($c -and $c.$name) { [int64]$c.$name } else { 0 } }\n"
    "    $list += [pscustomobject]@{\n"
    "        device_id = \"$($d.DeviceId)\"\n"
    "        model = \"$($d.FriendlyName)\"\n"
    "        serial = \"$($d.SerialNumber)\"\n"
    "        size_gb = [int64][math]::Round($d.Size / 1GB)\n"
    "        health_status = \"$($d.HealthStatus)\"\n"
    "        media_type = \"$($d.MediaType)\"\n"
    "        temp_c = Counter 'Temperature'\n"
    "        power_on_hours = Counter 'PowerOnHours'\n"
    "        power_cycle_count = Counter 'StartStopCycleCount'\n"
    "        reallocated_sectors = Counter 'ReadErrorsCorrected'\n"
    "        pending_sectors = Counter 'ReadErrorsTotal'\n"
    "        uncorrectable_errors = Counter 'ReadErrorsUncorrected'\n"
    "        wear_leveling = Counter 'Wear'\n"
    "        read_error_rate = 0\n"
    "    }\n"
    "}\n"
    "$list | ConvertTo-Json -Compress -Depth 3\n";

void Disk::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("device_id").value(device_id);
  w.key("model").value(model);
  w.key("serial").value(serial);
  w.key("size_gb").value(size_gb);
  w.key("health_status").value(health_status);
  w.key("media_type").value(media_type);
  w.key("temp_c").value(temp_c);
  w.key("power_on_hours").value(power_on_hours);
  w.key("power_cycle_count").value(power_cycle_count);
  w.key("reallocated_sectors").value(reallocated_sectors);
  w.key("pending_sectors").value(pending_sectors);
  w.key("uncorrectable_errors").value(uncorrectable_errors);
  w.key("wear_leveling").value(wear_leveling);
  w.key("read_error_rate").value(read_error_rate);
  w.endObject();
}

void SmartReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("machine_id").value(machine_id);
  w.key("hostname").value(hostname);
  listOrNull(w, "disks", disks);
  w.key("duration_ms").value(duration_ms);
  w.key("scanned_at").value(scanned_at);
  w.endObject();
}

std::vector<Disk> parseSmartDisks(std::string_view output) {
  const std::string_view text = trimSpace(output);
  if (text.empty() || text == "null") return {};
  // One disk comes as a bare object.
  std::string list;
  const bool bare = !text.starts_with('[');
  if (bare) list += '[';
  list += text;
  if (bare) list += ']';
  const auto doc = parseJson(list);
  if (!doc || !doc->is_array()) return {};
  std::vector<Disk> disks;
  for (const auto& entry : *doc) {
    auto disk = diskFrom(entry);
    if (!disk) return {};
    disks.push_back(std::move(*disk));
  }
  return disks;
}

std::string smartSummarySuffix(const std::vector<Disk>& disks) {
  int failed = 0;
  const Disk* worst = nullptr;
  for (const Disk& d : disks) {
    if (d.health_status == "FAILED") ++failed;
    if (d.reallocated_sectors > 0 &&
        (worst == nullptr || d.reallocated_sectors > worst->reallocated_sectors))
      worst = &d;
  }
  if (failed > 0) return " \xE2\x80\x94 " + std::to_string(failed) + " FAILED";
  if (worst != nullptr)
    return " \xE2\x80\x94 worst: " + worst->device_id + " with " +
           std::to_string(worst->reallocated_sectors) + " reallocated";
  return "";
}

std::vector<Disk> smartWindows() {
  return parseSmartDisks(commands::runPwshScript(kQueryTimeout, kSmartScript));
}

SmartReport scanSmart() {
  const auto start = std::chrono::steady_clock::now();
  SmartReport report;
  report.scanned_at = formatRfc3339Utc(std::chrono::system_clock::now());
  report.machine_id = hoststate::machineID();
  report.hostname = hoststate::hostNames().Hostname;
  report.disks = smartWindows();
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doSmartScan(const commands::CommandContext& context) {
  const SmartReport report = scanSmart();
  return uploadThenSummary(
      context.config, "smart_report", report, "smart scan ran but report upload failed",
      "reported " + std::to_string(report.disks.size()) + " disk(s)" +
          smartSummarySuffix(report.disks) + " in " + std::to_string(report.duration_ms) + "ms");
}

}  // namespace kovo::scans
