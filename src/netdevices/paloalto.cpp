#include "netdevices/paloalto.h"

#include <charconv>

#include "base/text.h"
#include "netdevices/poll.h"
#include "platform/xml.h"
#include "portal/client.h"

namespace kovo::netdevices {

namespace {

constexpr std::string_view kNoKey =
    "PAN-OS needs an API key (GET /api/?type=keygen). Paste it in the API token field.";

constexpr std::string_view kInfoCommand = "<show><system><info></info></system></show>";
constexpr std::string_view kResourcesCommand =
    "<show><system><resources></resources></system></show>";
constexpr std::string_view kInterfacesCommand = "<show><interface>all</interface></show>";
constexpr std::string_view kIpsecCommand = "<show><vpn><ipsec-sa></ipsec-sa></vpn></show>";

// A decimal integer after blanks, as "%d" reads it; the rest of the text
// is left in text.
std::optional<std::int64_t> scanInt(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t start = i;
  if (i < text.size() && text[i] == '+') start = ++i;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool addTo(std::int64_t& total, std::int64_t value, std::int64_t factor) {
  std::int64_t product = 0;
  return !__builtin_mul_overflow(value, factor, &product) &&
         !__builtin_add_overflow(total, product, &total);
}

std::string elementText(const platform::XmlElement& root, std::string_view name) {
  const platform::XmlElement* e = root.path({"result", "system"});
  if (e != nullptr) e = e->child(name);
  return e == nullptr ? std::string() : e->text;
}

std::size_t countOf(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

}  // namespace

std::int64_t panUptimeSec(std::string_view text) {
  text = trimSpace(text);
  std::int64_t days = 0;
  std::string_view rest = text;
  if (const auto day = text.find("day"); day != std::string_view::npos && day > 0) {
    std::string_view before = text.substr(0, day);
    days = scanInt(before).value_or(0);
    const auto comma = text.find(',');
    rest = comma == std::string_view::npos || comma == 0 ? std::string_view()
                                                         : trimSpace(text.substr(comma + 1));
  }
  const auto hours = scanInt(rest);
  if (!hours || !rest.starts_with(':')) return 0;
  rest.remove_prefix(1);
  const auto minutes = scanInt(rest);
  if (!minutes || !rest.starts_with(':')) return 0;
  rest.remove_prefix(1);
  const auto seconds = scanInt(rest);
  if (!seconds) return 0;
  std::int64_t total = 0;
  if (!addTo(total, days, 86'400) || !addTo(total, *hours, 3'600) || !addTo(total, *minutes, 60) ||
      !addTo(total, *seconds, 1))
    return 0;
  return total;
}

void readPanSystemInfo(std::string_view answer, portal::NetworkDeviceSample& sample) {
  sample.Payload["info_xml"] = portal::cutWithEllipsis(answer, 6'000);
  const auto doc = platform::parseXml(answer);
  if (!doc) return;
  sample.Payload["serial"] = elementText(*doc, "serial");
  sample.Payload["model"] = elementText(*doc, "model");
  sample.Payload["sw_version"] = elementText(*doc, "sw-version");
  if (const std::int64_t uptime = panUptimeSec(elementText(*doc, "uptime")); uptime > 0)
    sample.UptimeSec = uptime;
}

void readPanResources(std::string_view answer, portal::NetworkDeviceSample& sample) {
  sample.Payload["resources_xml"] = portal::cutWithEllipsis(answer, 6'000);
}

void readPanInterfaces(std::string_view answer, portal::NetworkDeviceSample& sample) {
  sample.Payload["interfaces_xml"] = portal::cutWithEllipsis(answer, 8'000);
  const auto doc = platform::parseXml(answer);
  if (!doc) return;
  const platform::XmlElement* hw = doc->path({"result", "hw"});
  if (hw == nullptr) return;
  std::int64_t up = 0, total = 0;
  for (const platform::XmlElement* entry : hw->childrenNamed("entry")) {
    ++total;
    const platform::XmlElement* state = entry->child("state");
    if (state != nullptr && equalsIgnoreCaseAscii(state->text, "up")) ++up;
  }
  if (total > 0) {
    sample.InterfacesUp = up;
    sample.InterfacesTotal = total;
  }
}

void readPanIpsec(std::string_view answer, portal::NetworkDeviceSample& sample) {
  sample.Payload["ipsec_xml"] = portal::cutWithEllipsis(answer, 4'000);
  const auto associations = static_cast<std::int64_t>(countOf(answer, "<entry>"));
  if (associations > 0) {
    sample.VPNTunnelsUp = associations;
    sample.VPNTunnelsTotal = associations;
  }
}

namespace {

// One operational command; the key travels in the query, so no error text
// names the request (the transport's has the key taken out).
Result<std::string> runCommand(DeviceHttp& http, std::string_view command, const std::string& key) {
  const std::string query = "?type=op&cmd=" + queryEscape(command) + "&key=" + queryEscape(key);
  ASSIGN_OR_RETURN(platform::HttpResponse response,
                   http.send(DeviceRequest{"GET", query, {}, std::nullopt}));
  const std::string status = std::to_string(response.status);
  if (response.status == 401 || response.status == 403)
    return fail("auth rejected (HTTP " + status + ")");
  if (response.status > 299) return fail("HTTP " + status);
  if (response.body.find("status=\"error\"") != std::string::npos)
    return fail("PAN-OS returned error: " + http.redact(portal::cutBody(response.body)));
  return std::move(response.body);
}

}  // namespace

portal::NetworkDeviceSample pollPaloAlto(const portal::NetworkDevice& device,
                                         const PollSettings& settings) {
  if (device.APIToken.empty()) return failedSample(device, std::string(kNoKey));
  auto http = openDeviceHttp(device, "/api/", settings);
  if (!http) return failedSample(device, http.error().message());

  auto info = runCommand(*http, kInfoCommand, device.APIToken);
  if (!info) return failedSample(device, info.error().message());
  portal::NetworkDeviceSample sample;
  sample.DeviceID = device.ID;
  readPanSystemInfo(*info, sample);
  if (auto resources = runCommand(*http, kResourcesCommand, device.APIToken))
    readPanResources(*resources, sample);
  if (auto interfaces = runCommand(*http, kInterfacesCommand, device.APIToken))
    readPanInterfaces(*interfaces, sample);
  if (auto ipsec = runCommand(*http, kIpsecCommand, device.APIToken)) readPanIpsec(*ipsec, sample);
  sample.OK = true;
  return sample;
}

}  // namespace kovo::netdevices
