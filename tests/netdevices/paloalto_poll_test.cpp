// The PAN-OS poll against a loopback XML API stand-in: the commands and
// the key in the query, the sample and its cut answers, the error texts,
// and the key kept out of every one of them.
#include "netdevices/paloalto.h"
#include "poll_fixture.h"

namespace kovo::netdevices {
namespace {

using devportal::FakePanOs;
using devportal::NetDeviceAnswer;
using nlohmann::json;

constexpr const char* kInfo = "<show><system><info></info></system></show>";
constexpr const char* kResources = "<show><system><resources></resources></system></show>";
constexpr const char* kInterfaces = "<show><interface>all</interface></show>";
constexpr const char* kIpsec = "<show><vpn><ipsec-sa></ipsec-sa></vpn></show>";

const std::string kInfoXml =
    "<response status=\"success\"><result><system><hostname>pa1</hostname><uptime> 12 days, "
    "3:04:05 </uptime>"
    "<model>PA-440</model><serial>013201001234</serial><sw-version>11.1.2-h3</sw-version></"
    "system></result>"
    "</response>";
const std::string kResourcesXml =
    "<response status=\"success\"><result><![CDATA[top - 10:00:00 up]]></result></response>";
const std::string kInterfacesXml =
    "<response "
    "status=\"success\"><result><ifnet><entry><name>tunnel</name><state>up</state></entry></"
    "ifnet><hw>"
    "<entry><name>ethernet1/1</name><state>up</state></entry><entry><name>ethernet1/2</"
    "name><state>down</state>"
    "</entry><entry><name>ethernet1/3</name><state>UP</state></entry></hw></result></response>";
const std::string kIpsecXml =
    "<response "
    "status=\"success\"><result><ntun>2</ntun><entries><entry><name>t1</name></entry><entry>"
    "<name>t2</name></entry></entries></result></response>";

class PaloAltoPollTest : public NetDevicePollTest {
 protected:
  void SetUp() override {
    NetDevicePollTest::SetUp();
    ASSERT_TRUE(pan_.start().has_value());
    pan_.setCommand(kInfo, kInfoXml);
    pan_.setCommand(kResources, kResourcesXml);
    pan_.setCommand(kInterfaces, kInterfacesXml);
    pan_.setCommand(kIpsec, kIpsecXml);
  }
  json entry(std::int64_t id = 21, const std::string& key = kPanKey) const {
    return device(id, "paloalto", pan_.port(), key);
  }

  FakePanOs pan_{tls_.path(), kPanKey};
};

TEST_F(PaloAltoPollTest, FourCommandsMakeOneSample) {
  const json got = pollOne(entry());
  expectSample(got, json{{"device_id", 21},
                         {"ok", true},
                         {"uptime_sec", 12 * 86400 + 3 * 3600 + 4 * 60 + 5},
                         {"vpn_tunnels_up", 2},
                         {"vpn_tunnels_total", 2},
                         {"interfaces_up", 2},
                         {"interfaces_total", 3},
                         {"payload",
                          {{"info_xml", kInfoXml},
                           {"serial", "013201001234"},
                           {"model", "PA-440"},
                           {"sw_version", "11.1.2-h3"},
                           {"resources_xml", kResourcesXml},
                           {"interfaces_xml", kInterfacesXml},
                           {"ipsec_xml", kIpsecXml}}}});
  const auto requests = pan_.requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* commands[] = {kInfo, kResources, kInterfaces, kIpsec};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].path, "/api/");
    EXPECT_EQ(requests[i].params, (std::map<std::string, std::string>{
                                      {"type", "op"}, {"cmd", commands[i]}, {"key", kPanKey}}));
    // The key's "+", "/", "&" and "=" are escaped, so it reads back whole.
    EXPECT_TRUE(requests[i].target.ends_with("&key=LUFRPT1%2Bpan%2Fkey%26x%3D%3D"))
        << requests[i].target;
    EXPECT_TRUE(requests[i].target.starts_with("/api/?type=op&cmd=%3Cshow%3E"))
        << requests[i].target;
    EXPECT_FALSE(requests[i].headers.contains("authorization"));
    EXPECT_FALSE(requests[i].headers.contains("x-pan-key"));
  }
  EXPECT_EQ(everythingShown().find("LUFRPT1"), std::string::npos);
}

TEST_F(PaloAltoPollTest, AnswersAreCutToTheirSizes) {
  const auto padded = [](std::size_t size) {
    const std::string head =
        "<response status=\"success\"><result><system><serial>S</serial></system></result>";
    const std::string tail = "</response>";
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
  };
  struct Case {
    const char* command;
    const char* key;
    std::size_t limit;
  };
  const Case cases[] = {{kInfo, "info_xml", 6000},
                        {kResources, "resources_xml", 6000},
                        {kInterfaces, "interfaces_xml", 8000},
                        {kIpsec, "ipsec_xml", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    pan_.setCommand(c.command, padded(c.limit));
    EXPECT_EQ(pollOne(entry())["payload"][c.key], padded(c.limit));
    pan_.setCommand(c.command, padded(c.limit + 1));
    const json got = pollOne(entry());
    EXPECT_EQ(got["payload"][c.key], padded(c.limit + 1).substr(0, c.limit) + "\u2026");
  }
  // The cut answer is kept; the whole one was read.
  pan_.setCommand(kInfo, padded(10'000));
  EXPECT_EQ(pollOne(entry())["payload"]["serial"], "S");
}

TEST_F(PaloAltoPollTest, XmlThatDoesNotReadOnlyLeavesTheFactsOut) {
  pan_.setCommand(kInfo, "<response status=\"success\"><result><system><serial>1</serial>");
  pan_.setCommand(
      kInterfaces,
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><response><result><hw><entry>"
      "<state>&x;</state></entry></hw></result></response>");
  const json got = pollOne(entry());
  EXPECT_EQ(got["ok"], true);
  EXPECT_FALSE(got["payload"].contains("serial"));
  EXPECT_FALSE(got["payload"].contains("model"));
  EXPECT_FALSE(got.contains("uptime_sec"));
  EXPECT_FALSE(got.contains("interfaces_total"));
  EXPECT_TRUE(got["payload"].contains("info_xml"));
  EXPECT_TRUE(got["payload"].contains("interfaces_xml"));

  // Read, but without the elements: empty texts, no uptime, no pair.
  pan_.setCommand(kInfo, "<response status=\"success\"><result/></response>");
  pan_.setCommand(kInterfaces, "<response><result><hw/></result></response>");
  pan_.setCommand(kIpsec, "<response><result><entries/></result></response>");
  const json bare = pollOne(entry());
  EXPECT_EQ(bare["payload"]["serial"], "");
  EXPECT_EQ(bare["payload"]["sw_version"], "");
  for (const char* key : {"uptime_sec", "interfaces_total", "vpn_tunnels_up", "vpn_tunnels_total"})
    EXPECT_FALSE(bare.contains(key)) << key;
}

TEST_F(PaloAltoPollTest, ErrorTextsNeverCarryTheKey) {
  struct Case {
    const char* name;
    std::optional<NetDeviceAnswer> answer;  // none: the stand-in's own
    std::string key;
    std::string error;
  };
  const std::string errorDoc = "<response status=\"error\" code=\"400\"><result><msg>" +
                               std::string(300, 'x') + " key " + kPanKey +
                               "</msg></result></response>";
  const Case cases[] = {
      {"wrong key", std::nullopt, "wrong-key", "auth rejected (HTTP 403)"},
      {"401", NetDeviceAnswer{401, ""}, kPanKey, "auth rejected (HTTP 401)"},
      {"500", NetDeviceAnswer{500, "<html/>"}, kPanKey, "HTTP 500"},
      {"302", NetDeviceAnswer{302, "", 0, "https://127.0.0.1:1/"}, kPanKey, "HTTP 302"},
      {"error document", NetDeviceAnswer{200, errorDoc}, kPanKey,
       "PAN-OS returned error: " + errorDoc.substr(0, 200) + "\u2026"},
      {"short error",
       NetDeviceAnswer{
           200, "<response status=\"error\"><msg>" + std::string(kPanKey) + "</msg></response>"},
       kPanKey,
       "PAN-OS returned error: <response status=\"error\"><msg>[redacted]</msg></response>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pan_.clearAnswers();
    pan_.clearRequests();
    if (c.answer) pan_.setAnswer("GET", "/api/", *c.answer);
    const json got = pollOne(entry(4, c.key));
    expectSample(got, json{{"device_id", 4}, {"ok", false}, {"error", c.error}});
    EXPECT_EQ(pan_.requests().size(), 1u);
  }

  settings_.requestTimeout = std::chrono::milliseconds(300);
  pan_.clearAnswers();
  pan_.setAnswer("GET", "/api/", {200, kInfoXml, 1'500});
  for (const json& d : {entry(5), device(6, "paloalto", closedTcpPort(), kPanKey)}) {
    const json got = pollOne(d);
    const std::string error = got.value("error", "");
    EXPECT_TRUE(error.starts_with("Get \"https://127.0.0.1:")) << error;
    EXPECT_NE(error.find("&key=[redacted]\""), std::string::npos) << error;
    EXPECT_EQ(error.find("LUFRPT1"), std::string::npos) << error;
  }
  EXPECT_EQ(everythingShown().find("LUFRPT1"), std::string::npos);
}

TEST_F(PaloAltoPollTest, OptionalCommandsFailSilently) {
  pan_.setCommand(kResources, "<response status=\"error\"><msg>no</msg></response>");
  pan_.setAnswer("GET", "/api/", {200, kInfoXml});  // every command answers the system info
  const json got = pollOne(entry());
  EXPECT_EQ(got["ok"], true);
  // The info answer has no hw and no <entry>: both pairs stay out.
  EXPECT_FALSE(got.contains("interfaces_total"));
  EXPECT_FALSE(got.contains("vpn_tunnels_total"));

  pan_.clearAnswers();
  const json second = pollOne(entry());
  EXPECT_FALSE(second["payload"].contains("resources_xml"));
  EXPECT_TRUE(second["payload"].contains("interfaces_xml"));
  EXPECT_EQ(pan_.requestLines().size(), 8u);
}

TEST_F(PaloAltoPollTest, AMissingKeySendsNothing) {
  const json got = pollOne(entry(1, ""));
  EXPECT_EQ(got.value("error", ""),
            "PAN-OS needs an API key (GET /api/?type=keygen). Paste it in the API token field.");
  EXPECT_TRUE(pan_.requests().empty());
}

TEST(PanUptimeTest, DaysAndClockTimes) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"12 days, 3:04:05", 12 * 86400 + 3 * 3600 + 4 * 60 + 5},
      {"0 days, 0:00:31", 31},
      {"1 day, 0:00:00", 86400},
      {"3:04:05", 11045},
      {"  3:04:05  ", 11045},
      {"3 days", 0},
      {"3 days,", 0},
      {"", 0},
      {"unknown", 0},
      {"days, 1:00:00", 0},  // "day" at the start: the whole text, which is no clock time
      {"x days, 1:02:03", 3723},
      {"12 days 3:04:05", 0},  // no comma: nothing after the days
      {"3:04", 0},
      {"3:04:05 extra", 11045},
      {"-1 days, 0:00:10", -86390},
      {"99999999999999999999 days, 0:00:01", 1},  // days beyond 64 bits read as none
      {"106751991167301 days, 0:00:00", 0},       // past 64 bits once multiplied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(panUptimeSec(c.text), c.want);
  }
}

}  // namespace
}  // namespace kovo::netdevices
