// The answer readers alone, on both builds: the Windows one reads the
// PAN-OS answers through XmlLite, the Linux one through pugixml, and both
// must read them alike.
#include <gtest/gtest.h>

#include "netdevices/fortinet.h"
#include "netdevices/meraki.h"
#include "netdevices/paloalto.h"

namespace kovo::netdevices {
namespace {

using nlohmann::json;

TEST(PanReadersTest, SystemInfoInterfacesAndTunnels) {
  portal::NetworkDeviceSample s;
  readPanSystemInfo(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<response status=\"success\"><result>\r\n "
      "<system>"
      "<uptime>12 days, 3:04:05</uptime><serial>01&amp;2</serial><model><![CDATA[PA-440]]></model>"
      "<sw-version>11.1.2</sw-version></system></result></response>",
      s);
  EXPECT_EQ(s.UptimeSec, 12 * 86400 + 3 * 3600 + 4 * 60 + 5);
  EXPECT_EQ(s.Payload["serial"], "01&2");
  EXPECT_EQ(s.Payload["model"], "PA-440");
  EXPECT_EQ(s.Payload["sw_version"], "11.1.2");

  readPanInterfaces(
      "<response><result><hw><entry><state>up</state></entry><entry><state>down</state></entry>"
      "<entry><name>e3</name><state>UP</state></entry><entry/></hw><ifnet><entry><state>up</"
      "state></entry>"
      "</ifnet></result></response>",
      s);
  EXPECT_EQ(s.InterfacesUp, 2);
  EXPECT_EQ(s.InterfacesTotal, 4);

  readPanIpsec(
      "<response><result><entries><entry><name>a</name></entry><entry name='b'/><entry>x</entry>"
      "</entries></result></response>",
      s);
  EXPECT_EQ(s.VPNTunnelsUp, 2);  // the exact text "<entry>" only
  EXPECT_EQ(s.VPNTunnelsTotal, 2);
}

TEST(PanReadersTest, WhatDoesNotReadLeavesTheFactsOut) {
  for (const char* xml :
       {"", "<response>",
        "<!DOCTYPE r [<!ENTITY e \"up\">]><r><result><system><serial>&e;</serial>"
        "</system></result></r>",
        "<response><result><system><serial>&e;</serial></system></result></response>"}) {
    SCOPED_TRACE(xml);
    portal::NetworkDeviceSample s;
    readPanSystemInfo(xml, s);
    readPanInterfaces(xml, s);
    EXPECT_EQ(s.Payload.size(), 2u);  // info_xml and interfaces_xml
    EXPECT_FALSE(s.UptimeSec || s.InterfacesTotal);
  }
  portal::NetworkDeviceSample s;
  readPanSystemInfo(
      "<response><result><system><uptime>3 days</uptime></system></result></response>", s);
  EXPECT_EQ(s.UptimeSec, std::nullopt);
  EXPECT_EQ(s.Payload["serial"], "");
}

TEST(FortinetReadersTest, InterfaceAndTunnelCounts) {
  portal::NetworkDeviceSample s;
  readFortinetInterfaces(
      json::parse(R"({"results":[{"status":"up"},{"link":"UP"},{"status":"down"}]})"), s);
  EXPECT_EQ(s.InterfacesUp, 2);
  EXPECT_EQ(s.InterfacesTotal, 3);
  readFortinetIpsec(
      json::parse(
          R"({"results":[{"proxyid":[{"status":"down"},{"status":"up"}]},{"proxyid":[]}]})"),
      s);
  EXPECT_EQ(s.VPNTunnelsUp, 1);
  EXPECT_EQ(s.VPNTunnelsTotal, 2);
  portal::NetworkDeviceSample none;
  readFortinetResource(
      json::parse(R"({"results":{"cpu":{"current":"inf"},"memory":{"current":"-7.9"}}})"), none);
  EXPECT_EQ(none.CPUPct, std::nullopt);
  EXPECT_EQ(none.MemPct, -7);
  readFortinetIpsec(json::parse(R"({"results":{}})"), none);
  readFortinetInterfaces(json::array(), none);
  EXPECT_FALSE(none.VPNTunnelsTotal || none.InterfacesTotal);
}

TEST(MerakiReadersTest, StatusCountsAndUplinks) {
  portal::NetworkDeviceSample s;
  readMerakiDeviceStatuses(
      json::parse(R"([{"status":"online"},{"status":"Online"},{"status":"offline"},
    {"status":"alerting"}])"),
      s);
  EXPECT_EQ(s.Payload["online"], 2);
  EXPECT_EQ(s.Payload["offline"], 1);
  EXPECT_EQ(s.Payload["alerting"], 1);
  EXPECT_EQ(s.Payload["dormant"], 0);
  EXPECT_EQ(s.InterfacesUp, 2);
  EXPECT_EQ(s.InterfacesTotal, 4);
  readMerakiUplinks(
      json::parse(
          R"([{"uplinks":[{"status":"active"},{"status":"failed"}]},{"uplinks":[{"status":"ready"}]}])"),
      s);
  EXPECT_EQ(s.VPNTunnelsUp, 2);
  EXPECT_EQ(s.VPNTunnelsTotal, 3);
  readMerakiClients(json::parse(R"({"counts":{"total":57}})"), s);
  EXPECT_EQ(s.ActiveSessions, 57);
}

}  // namespace
}  // namespace kovo::netdevices
