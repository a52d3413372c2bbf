#include "netdiscovery/classify.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace kovo::netdiscovery {

namespace {

using Words = std::vector<std::string_view>;

// One rule group; its tests run in the order of the fields. Every test of a
// group gives the same type, so only the order of the groups decides.
struct Group {
  std::string_view type;
  std::vector<int> ports;  // any of them open
  Words keywords;          // substrings of the combined text
  Words prefixes;          // beginnings of the host name
  bool namedSnmp = false;  // port 161 open and the device gave an SNMP name
  Words lateKeywords;      // tested last
};

const std::vector<Group>& groups() {
  static const std::vector<Group> table = {
      {"ip_phone",
       {5060, 5061},
       {"polycom", "yealink", "grandstream", "snom", "audiocodes", "fanvil", "cisco ip phone",
        "voip phone"},
       {"polycom", "yealink", "sipt", "grandstream", "gxp", "snom", "fanvil", "sep"}},
      {"ups",
       {},
       {"smart-ups", "apc ", "american power conversion", "eaton ups", "cyberpower", "powerware",
        "tripp lite", "liebert", "vertiv", "ups system"},
       {"ups", "apc"}},
      {"nas",
       {},
       {"synology", "diskstation", "rackstation", "qnap", "truenas", "freenas", "openmediavault",
        "readynas", "drobo", "nas4free"},
       {"nas", "synology", "qnap", "diskstation", "truenas"}},
      {"camera",
       {554},
       {"hikvision", "dahua", "axis communications", "ip camera", "ipcam", "ipc-", "nvr", "reolink",
        "amcrest", "lorex", "unifi protect", "network video recorder"},
       {"cam", "ipc", "nvr", "hik", "dahua", "axis"}},
      {"printer",
       {9100, 515, 631},
       {"jetdirect", "laserjet", "officejet", "designjet", "brother", "kyocera", "lexmark", "xerox",
        "ricoh", "konica minolta", "sharp mfp", "epson", "toshiba e-studio", "printer", "mfp"},
       {"printer", "mfp", "hpljet", "brn", "npi", "canon"}},
      {"pos_terminal",
       {},
       {"verifone", "ingenico", "pax technology", "clover", "square terminal", "pos terminal"},
       {"pos", "till", "register", "epos"}},
      {"projector",
       {4352},
       {"pjlink", "projector", "benq", "christie", "barco", "nec projector", "epson projector"},
       {}},
      {"display",
       {},
       {"smart tv", "samsung tv", "lg webos", "bravia", "vizio", "roku", "chromecast", "apple tv",
        "digital signage", "display panel"},
       {"tv", "display", "signage", "kiosk"}},
      {"firewall",
       {},
       {"pfsense", "opnsense", "fortinet", "fortigate", "sonicwall", "palo alto", "pan-os",
        "sophos", "watchguard", "checkpoint", "check point", "cisco asa", "meraki mx", "untangle"},
       {"fw", "firewall", "asa", "fgt", "ngfw"}},
      {"access_point",
       {},
       {"access point", "unifi ap", "uap", "aironet", "aruba ap", "wireless ap", "meraki mr",
        "engenius", "ruckus", "openwrt"},
       {"ap-", "uap", "u6-", "u7-", "aphd", "mesh", "wap"}},
      {"modem", {}, {"docsis", "cable modem", "dsl modem"}, {"modem", "cm-"}},
      {"gateway", {}, {}, {"gw", "gateway"}, false, {"default gateway"}},
      {"router",
       {},
       {"routeros", "mikrotik", "edgerouter", "edgeos", "draytek", "vyos", "router",
        "tp-link router"},
       {"rtr", "router", "edge"}},
      {"switch",
       {},
       {"switch", "catalyst", "procurve", "powerconnect", "nexus", "ex-series", "sg300", "sg350"},
       {"sw", "switch", "esw", "stack"},
       true,
       {"cisco", "juniper", "ubiquiti", "netgear", "aruba", "hpe networking", "extreme networks"}},
  };
  return table;
}

bool anyIn(const std::string& text, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

bool anyPrefix(const std::string& text, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.starts_with(w); });
}

bool hasPort(const Device& d, int port) {
  return std::find(d.open_ports.begin(), d.open_ports.end(), port) != d.open_ports.end();
}

bool matches(const Group& g, const Device& d, const std::string& combined,
             const std::string& host) {
  if (std::any_of(g.ports.begin(), g.ports.end(), [&](int p) { return hasPort(d, p); })) {
    return true;
  }
  if (anyIn(combined, g.keywords) || anyPrefix(host, g.prefixes)) return true;
  if (g.namedSnmp && hasPort(d, 161) && !d.snmp_name.empty()) return true;
  return anyIn(combined, g.lateKeywords);
}

std::optional<int> decimalField(std::string_view s) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

std::optional<std::array<std::uint8_t, 4>> dotted(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto v = decimalField(s.substr(0, dot));
    if (!v) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*v);
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: up to eight groups of one to four hex digits, one "::",
// optionally ending in dotted IPv4. No zone.
std::optional<std::array<std::uint8_t, 16>> ipv6(std::string_view s) {
  std::array<std::uint8_t, 16> out{};
  int filled = 0;
  int gap = -1;
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && filled < 16) {
    std::size_t n = 0;
    unsigned group = 0;
    for (; n < s.size() && n < 5 && hexValue(s[n]) >= 0; ++n) group = group * 16 + hexValue(s[n]);
    if (n < s.size() && s[n] == '.') {
      if (filled > 12) return std::nullopt;
      const auto v4 = dotted(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + filled);
      filled += 4;
      s = {};
      break;
    }
    if (n == 0 || n > 4) return std::nullopt;
    out[filled] = static_cast<std::uint8_t>(group >> 8);
    out[filled + 1] = static_cast<std::uint8_t>(group & 0xff);
    filled += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = filled;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (!s.empty()) return std::nullopt;
  if (filled < 16) {
    if (gap < 0) return std::nullopt;
    const int moved = filled - gap;
    std::copy_backward(out.begin() + gap, out.begin() + filled, out.end());
    std::fill(out.begin() + gap, out.end() - moved, 0);
  } else if (gap >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text) {
  if (auto v4 = dotted(text)) return v4;
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  const auto v6 = ipv6(text);
  if (!v6) return std::nullopt;
  constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(kMapped.begin(), kMapped.end(), v6->begin())) return std::nullopt;
  return std::array<std::uint8_t, 4>{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]};
}

std::string classify(const Device& device) {
  const std::string combined =
      toLowerAscii(device.snmp_descr + " " + device.snmp_name + " " + device.hostname);
  const std::string host = toLowerAscii(device.hostname);
  for (const Group& g : groups()) {
    if (matches(g, device, combined, host)) return std::string(g.type);
  }
  const bool smb = hasPort(device, 445);
  const bool rdp = hasPort(device, 3389);
  if (smb && rdp) return "server";
  if (smb || rdp) return "workstation";
  if (hasPort(device, 80) || hasPort(device, 443)) return "appliance";
  if (hasPort(device, 22)) return "server";
  return "unknown";
}

std::string normMAC(std::string_view mac) {
  std::string text = toLowerAscii(mac);
  std::replace(text.begin(), text.end(), '-', ':');
  std::string out;
  out.reserve(text.size() + 6);
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    const std::size_t end = colon == std::string::npos ? text.size() : colon;
    if (end - start == 1) out += '0';
    out.append(text, start, end - start);
    if (colon == std::string::npos) break;
    out += ':';
    start = colon + 1;
  }
  return out;
}

bool isBroadcastOrMcast(std::string_view ip, std::string_view mac) {
  if (mac == "ff:ff:ff:ff:ff:ff") return true;
  if (mac.starts_with("01:00:5e") || mac.starts_with("33:33")) return true;
  if (ip.ends_with(".255") || ip.ends_with(".0")) return true;
  const auto v4 = parseIPv4(ip);
  return v4 && ((*v4)[0] > 223 || (*v4)[0] == 169);
}

bool ipLess(std::string_view a, std::string_view b) {
  const auto x = parseIPv4(a);
  const auto y = parseIPv4(b);
  if (!x || !y) return a < b;
  return *x < *y;
}

}  // namespace kovo::netdiscovery
