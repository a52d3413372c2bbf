#include "base/json_parse.h"
#include "netdevices/poll.h"
#include "portal/client.h"
#include "portal/reports.h"

namespace kovo::netdevices {

namespace {

struct Samples {
  const std::vector<portal::NetworkDeviceSample>& samples;
  void writeJson(JsonWriter& w) const { w.beginObject().field("samples", samples).endObject(); }
};

}  // namespace

Result<std::vector<portal::NetworkDevice>> fetchNetworkDevicesWorklist(
    const portal::Config& config) {
  auto response = portal::portalHttp().send(
      portal::portalRequest(config, "GET", portal::kAgentEndpoint, "network_devices_for_agent"));
  if (!response) return fail(response.error());
  if (response->status >= 300) return fail("worklist HTTP " + std::to_string(response->status));
  // The answer carries the devices' credentials: its decoding errors must
  // not quote it.
  auto doc = parseJsonWithoutEcho(response->body);
  response->body.clear();
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("response is not a JSON object");
  const auto data = doc->find("data");
  if (data == doc->end() || !data->is_object()) return std::vector<portal::NetworkDevice>{};
  return portal::networkDevicesFromJson(*data);
}

commands::Outcome doNetworkDevicesPoll(const commands::CommandContext& context,
                                       const PollSettings& settings) {
  const portal::Config& config = context.config;
  auto devices = fetchNetworkDevicesWorklist(config);
  if (!devices) return commands::Outcome{"", -1, wrap("fetch worklist", devices.error())};
  if (devices->empty())
    return commands::Outcome{"no network devices assigned to this probe", 0, std::nullopt};

  std::vector<portal::NetworkDeviceSample> samples;
  samples.reserve(devices->size());
  std::size_t ok = 0;
  for (const portal::NetworkDevice& device : *devices) {
    samples.push_back(pollNetworkDevice(device, settings));
    if (samples.back().OK) ++ok;
  }
  // Credentials leave memory with the command.
  devices->clear();

  const std::string count = std::to_string(samples.size());
  if (auto uploaded = portal::postReportFile(config, portal::kAgentEndpoint,
                                             "network_device_report", Samples{samples});
      !uploaded) {
    return commands::Outcome{
        "", -1, wrap("polled " + count + " device(s) but report upload failed", uploaded.error())};
  }
  return commands::Outcome{"polled " + count + " device(s) \u2014 " + std::to_string(ok) + " ok, " +
                               std::to_string(samples.size() - ok) + " errored",
                           0, std::nullopt};
}

}  // namespace kovo::netdevices
