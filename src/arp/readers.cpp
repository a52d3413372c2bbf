#include "arp/readers.h"

#include <array>
#include <asio/ip/address.hpp>
#include <optional>
#include <set>

#include "base/json_parse.h"
#include "base/text.h"
#include "netdevices/poll.h"
#include "netdevices/sonicwall.h"

namespace kovo::arp {

namespace {

using netdevices::memberText;
using nlohmann::json;

// Four decimal parts of 0..255 without leading zeros, as Go's parser
// reads them; the socket libraries of the two systems disagree on "10.0.0".
std::optional<std::array<int, 4>> dottedQuad(std::string_view s) {
  std::array<int, 4> parts{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    parts[i] = value;
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return parts;
}

bool privateV4(int a, int b) { return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168); }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string hexPairs(std::string_view digits) {
  std::string mac;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) mac.push_back(':');
    mac.append(digits.substr(i, 2));
  }
  return mac;
}

}  // namespace

void ARPEntry::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.field("gateway_device_id", GatewayDeviceID);
  w.field("ip", IP);
  w.field("mac", MAC);
  if (VlanID != 0) w.field("vlan_id", VlanID);
  if (!Interface.empty()) w.field("interface", Interface);
  if (!Hostname.empty()) w.field("hostname", Hostname);
  if (!DeviceType.empty()) w.field("device_type", DeviceType);
  if (!Subnet.empty()) w.field("subnet", Subnet);
  w.endObject();
}

bool isPrivateAddress(std::string_view ip) {
  if (const auto quad = dottedQuad(ip)) return privateV4((*quad)[0], (*quad)[1]);
  if (ip.find(':') == std::string_view::npos || ip.find('%') != std::string_view::npos) return false;
  for (char c : ip) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  asio::error_code ec;
  const asio::ip::address_v6 v6 = asio::ip::make_address_v6(std::string(ip), ec);
  if (ec) return false;
  if (!v6.is_v4_mapped()) return (v6.to_bytes()[0] & 0xfe) == 0xfc;
  const auto v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes();
  return privateV4(v4[0], v4[1]);
}

std::string macFromHostname(std::string_view hostname) {
  std::string digits;
  for (char c : hostname) {
    if (c != ':' && c != '-' && c != '.') digits.push_back(c);
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    run = isHex(digits[i]) ? run + 1 : 0;
    if (run == 12) return hexPairs(toLowerAscii(std::string_view(digits).substr(i - 11, 12)));
  }
  return "";
}

std::vector<json> unifiDataObjects(std::string_view body) {
  auto doc = parseJsonWithoutEcho(body);
  if (!doc || !doc->is_object()) return {};
  const auto data = doc->find("data");
  if (data == doc->end() || !data->is_array()) return {};
  std::vector<json> objects;
  for (json& element : *data) {
    if (element.is_null()) {
      objects.push_back(json::object());
    } else if (element.is_object()) {
      objects.push_back(std::move(element));
    } else {
      return {};  // a list that is not all objects reads as none
    }
  }
  return objects;
}

std::vector<ARPEntry> arpEntriesFromUniFi(const std::vector<json>& clients,
                                          const std::vector<json>& devices) {
  std::vector<ARPEntry> entries;
  std::set<std::string> seen;
  const auto add = [&](std::string mac, std::string ip, std::string hostname,
                       std::string_view deviceType) {
    mac = toLowerAscii(trimSpace(mac));
    ip = std::string(trimSpace(ip));
    if (ip.empty() || !isPrivateAddress(ip)) return;
    if (mac.empty() && !hostname.empty()) mac = macFromHostname(hostname);
    if (!seen.insert(mac.empty() ? "ip:" + ip : mac).second) return;
    entries.push_back(ARPEntry{0, std::move(ip), std::move(mac), 0, "", std::move(hostname),
                               std::string(deviceType), ""});
  };
  for (const json& c : clients) {
    std::string hostname = memberText(c, "hostname");
    if (hostname.empty()) hostname = memberText(c, "name");
    add(memberText(c, "mac"), memberText(c, "ip"), std::move(hostname), "");
  }
  for (const json& d : devices)
    add(memberText(d, "mac"), memberText(d, "ip"), memberText(d, "name"), "network");
  return entries;
}

Result<std::vector<ARPEntry>> arpEntriesFromMikroTik(std::string_view body) {
  auto doc = parseJsonWithoutEcho(body);
  if (!doc) return fail(wrap("parse", doc.error()));
  if (!doc->is_array()) return fail(std::string("parse: want a list, got ") + doc->type_name());
  for (const json& e : *doc) {
    if (!e.is_object() && !e.is_null())
      return fail(std::string("parse: want a list of objects, got ") + e.type_name() + " in it");
  }
  const auto text = [](const json& e, std::string_view key) -> std::string {
    const auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::vector<ARPEntry> entries;
  for (const json& e : *doc) {
    if (!e.is_object()) continue;
    ARPEntry entry;
    entry.IP = text(e, "address");
    entry.MAC = text(e, "mac-address");
    entry.Interface = text(e, "interface");
    if (const auto it = e.find("complete"); it != e.end() && it->is_string() &&
                                            equalsIgnoreCaseAscii(it->get_ref<const std::string&>(), "false"))
      continue;
    if (entry.IP.empty() || entry.MAC.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ARPEntry> arpEntriesFromSonicWall(const json& answer) {
  std::vector<ARPEntry> entries;
  netdevices::forEachListObject(answer, [&](const json& e) {
    ARPEntry entry;
    entry.IP = memberText(e, "ip_address");
    if (entry.IP.empty()) entry.IP = memberText(e, "ip");
    entry.MAC = memberText(e, "mac_address");
    if (entry.MAC.empty()) entry.MAC = memberText(e, "mac");
    entry.Interface = memberText(e, "interface");
    if (entry.Interface.empty()) entry.Interface = memberText(e, "egress_interface");
    if (!entry.IP.empty() && !entry.MAC.empty()) entries.push_back(std::move(entry));
  });
  return entries;
}

std::optional<NetToMediaKey> netToMediaKey(std::string_view oid) {
  constexpr std::string_view kPrefix = ".1.3.6.1.2.1.4.22.1.2.";
  if (!oid.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = oid.substr(kPrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return NetToMediaKey{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
}

std::string macFromOctets(std::string_view bytes) {
  if (bytes.size() < 6) return "";
  return hexPairs(toLowerAscii(toHex(bytes.substr(0, 6))));
}

}  // namespace kovo::arp
