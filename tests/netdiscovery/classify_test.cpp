#include "netdiscovery/classify.h"

#include <gtest/gtest.h>

namespace kovo::netdiscovery {
namespace {

Device device(std::vector<int> ports, std::string descr = "", std::string name = "",
              std::string host = "") {
  Device d;
  d.open_ports = std::move(ports);
  d.snmp_descr = std::move(descr);
  d.snmp_name = std::move(name);
  d.hostname = std::move(host);
  return d;
}

struct ClassifyCase {
  const char* what;
  Device device;
  const char* type;
};

TEST(ClassifyTest, TheFirstMatchingGroupDecides) {
  const ClassifyCase cases[] = {
      // Port rules, keywords (also across the joining spaces) and prefixes of each group.
      {"SIP port", device({5061}), "ip_phone"},
      {"phone host name", device({}, "", "", "SEP001122AABBCC"), "ip_phone"},
      {"cisco ip phone before the switch vendor", device({}, "Cisco IP Phone 7841"), "ip_phone"},
      {"description ending in APC", device({}, "Network Management Card APC"), "ups"},
      {"apc needs the blank after it", device({}, "APCX"), "unknown"},
      {"ups host name", device({}, "", "", "UPS-rack1"), "ups"},
      {"nas keyword", device({443}, "Synology DiskStation DS920+"), "nas"},
      {"nas host name", device({}, "", "", "nas01"), "nas"},
      {"RTSP port", device({554, 80}), "camera"},
      {"camera host name", device({}, "", "", "cam-lobby"), "camera"},
      {"printer port beats a switch host name", device({80, 9100}, "", "", "switch-core"),
       "printer"},
      {"IPP port", device({631}), "printer"},
      {"epson is a printer before it is a projector", device({}, "EPSON Projector EB-1"),
       "printer"},
      {"Brother host name", device({}, "", "", "BRN30055C"), "printer"},
      {"till host name", device({}, "", "", "till-3"), "pos_terminal"},
      {"payment keyword", device({}, "Verifone V400m"), "pos_terminal"},
      {"PJLink port", device({4352}), "projector"},
      {"projector keyword", device({}, "BenQ MX550"), "projector"},
      {"television across the joining space", device({}, "Samsung", "TV"), "display"},
      {"kiosk host name", device({}, "", "", "Kiosk-entrance"), "display"},
      {"firewall keyword", device({22, 443}, "pfSense 2.7"), "firewall"},
      {"fortigate host name", device({}, "", "", "fgt-branch"), "firewall"},
      {"cisco asa before the switch vendor", device({}, "Cisco ASA 5506"), "firewall"},
      {"access point host name", device({}, "", "", "u6-lite-office"), "access_point"},
      {"access point keyword", device({}, "Ruckus R650"), "access_point"},
      {"modem keyword", device({80}, "DOCSIS 3.1"), "modem"},
      {"modem host name", device({}, "", "", "cm-basement"), "modem"},
      {"gateway host name", device({}, "", "", "gw-main"), "gateway"},
      {"gateway keyword", device({}, "", "default gateway"), "gateway"},
      {"router keyword", device({}, "MikroTik RouterOS 7.1"), "router"},
      {"router host name", device({}, "", "", "edge-1"), "router"},
      {"switch keyword", device({}, "ProCurve J9019B"), "switch"},
      {"switch host name", device({}, "", "", "sw-floor2"), "switch"},
      {"SNMP port with a name", device({161}, "", "core"), "switch"},
      {"SNMP port without a name", device({161}), "unknown"},
      {"network vendor after the port rule", device({}, "Juniper Networks"), "switch"},
      // The port fall-backs.
      {"SMB and RDP", device({445, 3389}), "server"},
      {"SMB and web", device({80, 445}), "workstation"},
      {"RDP alone", device({3389}), "workstation"},
      {"SSH and web", device({22, 80}), "appliance"},
      {"HTTPS alone", device({443}), "appliance"},
      {"SSH alone", device({22}), "server"},
      {"nothing known", device({}), "unknown"},
      {"ports outside every rule", device({53, 8080, 1883}, "Linux box", "box", "box"), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.device), c.type) << c.what;
}

TEST(NormMacTest, DashesBecomeColonsAndShortGroupsArePadded) {
  const std::pair<const char*, const char*> cases[] = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"a:b:c:d:e:f", "0a:0b:0c:0d:0e:0f"},
      {"0-1B-2c-3d-4e-5f", "00:1b:2c:3d:4e:5f"},
      {"001122:3:abc", "001122:03:abc"},  // other lengths stay as they are
      {"a::b", "0a::0b"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normMAC(in), want) << in;
}

TEST(BroadcastOrMcastTest, IgnoredArpEntries) {
  struct Case {
    const char* ip;
    const char* mac;
    bool ignored;
  };
  const Case cases[] = {
      {"192.168.1.255", "00:11:22:33:44:55", true},
      {"10.0.0.0", "00:11:22:33:44:55", true},
      {"224.0.0.251", "00:11:22:33:44:55", true},
      {"255.255.255.254", "00:11:22:33:44:55", true},
      {"169.254.10.20", "00:11:22:33:44:55", true},
      {"::ffff:169.254.10.20", "00:11:22:33:44:55", true},
      {"192.168.1.20", "01:00:5e:00:00:fb", true},
      {"fe80::1", "33:33:00:00:00:01", true},
      {"192.168.1.20", "ff:ff:ff:ff:ff:ff", true},
      {"192.168.1.20", "00:11:22:33:44:55", false},
      {"223.255.255.254", "00:11:22:33:44:55", false},
      {"170.1.1.1", "00:11:22:33:44:55", false},
      {"192.168.1.20", "FF:FF:FF:FF:FF:FF", false},  // the caller normalises first
      {"fe80::1", "00:11:22:33:44:55", false},
      {"not an address", "00:11:22:33:44:55", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBroadcastOrMcast(c.ip, c.mac), c.ignored) << c.ip << " " << c.mac;
  }
}

TEST(IpLessTest, NumericForIPv4AndTextOtherwise) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"192.168.1.9", "192.168.1.10", true},
      {"192.168.1.10", "192.168.1.9", false},
      {"10.0.0.1", "9.255.255.255", false},
      {"10.1.2.3", "10.1.2.3", false},
      {"::ffff:10.0.0.2", "10.0.0.10", true},  // as text ":" sorts after "1"
      {"192.168.1.010", "192.168.1.9", true},  // a leading zero is not IPv4: text order
      {"192.168.1.10", "host", true},
      {"host", "192.168.1.10", false},
      {"\xc3\xa9", "z", false},  // bytes compare unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(ipLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ParseIPv4Test, DottedDecimalAndTheMappedForm) {
  using Bytes = std::array<std::uint8_t, 4>;
  const std::pair<const char*, std::optional<Bytes>> cases[] = {
      {"1.2.3.4", Bytes{1, 2, 3, 4}},
      {"0.0.0.0", Bytes{0, 0, 0, 0}},
      {"255.255.255.255", Bytes{255, 255, 255, 255}},
      {"::ffff:1.2.3.4", Bytes{1, 2, 3, 4}},
      {"::FFFF:0102:0304", Bytes{1, 2, 3, 4}},
      {"0:0:0:0:0:ffff:10.0.0.1", Bytes{10, 0, 0, 1}},
      {"0000::ffff:10.0.0.1", Bytes{10, 0, 0, 1}},
      {"::1", std::nullopt},
      {"::1.2.3.4", std::nullopt},  // IPv4-compatible, not mapped
      {"::ffff:1.2.3.4%eth0", std::nullopt},
      {"::ffff:01.2.3.4", std::nullopt},
      {"::ffff:00001:0203", std::nullopt},
      {"0:0:0:0:0:0:ffff:1.2.3.4", std::nullopt},
      {"::ffff:102:304:", std::nullopt},
      {"::ffff::1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseIPv4(text), want) << text;
}

}  // namespace
}  // namespace kovo::netdiscovery
