// The subnet scan through the built agent, inside a network of the test's
// own (network namespaces joined by a bridge): hosts that accept, refuse
// and silently drop, ARP entries without a host, snmpd with LLDP rows.
// Native only: wine asks the machine's own interfaces, never the lab's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "devportal.h"
#include "netdiscovery/wake_on_lan.h"
#include "fake_tools.h"
#include "netns_lab.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/process.h"
#include "portal/identity.h"

namespace kovo::testing {
namespace {

using nlohmann::json;

class NetscanLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = NetLab::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    lab_.emplace();
    agentNs_ = lab_->addHost("agent", {"10.213.7.2/24"}, "10.213.7.1");
    const std::string gw = lab_->addHost("gw", {"10.213.7.1/24"});
    lab_->listen(gw, "10.213.7.1", 80);
    lab_->listen(gw, "10.213.7.1", 443);
    printerNs_ = lab_->addHost("printer", {"10.213.7.10/24"});
    lab_->listen(printerNs_, "10.213.7.10", 9100);
    lab_->listen(printerNs_, "10.213.7.10", 80);
    lab_->addHost("refuser", {"10.213.7.20/24"});
    // Answers ARP, but its replies to the agent go nowhere.
    const std::string dropper = lab_->addHost("dropper", {"10.213.7.30/24"});
    lab_->ip({"-n", dropper, "route", "add", "blackhole", "10.213.7.2/32"});
    // Known to the agent's ARP table only: one inside the subnet, one
    // outside, and the broadcast address.
    lab_->ip({"-n", agentNs_, "neigh", "add", "10.213.7.40", "lladdr", "02:00:00:00:00:28", "dev", "eth0", "nud",
              "permanent"});
    lab_->ip({"-n", agentNs_, "neigh", "add", "10.99.0.5", "lladdr", "02:00:00:00:00:05", "dev", "eth0", "nud",
              "permanent"});
    lab_->ip({"-n", agentNs_, "neigh", "add", "10.213.7.255", "lladdr", "ff:ff:ff:ff:ff:ff", "dev", "eth0", "nud",
              "permanent"});
    // Reverse names from the agent namespace's own hosts file (ip netns
    // exec puts /etc/netns/<ns>/ in place); no DNS server to wait for.
    etc_ = std::filesystem::path("/etc/netns") / agentNs_;
    std::filesystem::create_directories(etc_);
    std::ofstream(etc_ / "hosts") << "127.0.0.1 localhost\n10.213.7.10 BRN30055C.lab.\n";
    std::ofstream(etc_ / "resolv.conf") << "nameserver 127.0.0.1\n";
    startSnmpd();
  }

  void TearDown() override {
    if (snmpd_) {
      snmpd_->kill();
      snmpd_->wait();
    }
    if (!etc_.empty()) std::filesystem::remove_all(etc_);
  }

  void startSnmpd() {
    if (!platform::findExecutable("snmpd")) return;
    const std::string ns = lab_->addHost("switch", {"10.213.7.50/24"});
    const std::string conf = dir_.file("snmpd.conf");
    std::ofstream(conf) << "agentAddress udp:10.213.7.50:161,tcp:10.213.7.50:161\n"
                        << "rocommunity public\n"
                        << "sysName core-sw1\n"
                        << "sysDescr Cisco IOS Software, C2960X\n"
                        << "persistentDir " << dir_.file("persist") << "\n"
                        << "override 1.0.8802.1.1.2.1.4.1.1.9.0.12.3 octet_str core-sw2\n"
                        << "override 1.0.8802.1.1.2.1.4.1.1.9.0.14.1 octet_str ap-lobby\n";
    platform::ChildSpec launch;
    launch.program = "ip";
    launch.args = NetLab::execIn(ns, {"snmpd", "-f", "-Lo", "-C", "-c", conf, "-I", "-smux,mteTrigger,mteTriggerConf"});
    launch.onOutput = [this](std::string_view text) { snmpdLog_.append(text); };
    auto child = platform::startChild(std::move(launch));
    ASSERT_TRUE(child.has_value());
    snmpd_ = std::move(*child);
    // Until its TCP port takes connections.
    for (int i = 0; i < 100; ++i) {
      auto r = runInAgentNs({"bash", "-c", "exec 3<>/dev/tcp/10.213.7.50/161"}, std::chrono::seconds(5));
      if (r.exitStatus == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "snmpd did not start: " << snmpdLog_;
  }

  platform::ProcessResult runInAgentNs(std::vector<std::string> command, std::chrono::milliseconds timeout) {
    platform::ProcessSpec launch;
    launch.program = "ip";
    launch.args = NetLab::execIn(agentNs_, std::move(command));
    launch.capture = platform::OutputCapture::kSeparate;
    launch.timeout = timeout;
    auto r = platform::runProcess(launch);
    EXPECT_TRUE(r.has_value());
    return r ? *r : platform::ProcessResult{};
  }

  platform::ProcessResult agent(const std::vector<std::string>& args) {
    std::vector<std::string> command{siblingExecutable("kovo-rmm-agent")};
    command.insert(command.end(), args.begin(), args.end());
    return runInAgentNs(command, std::chrono::seconds(120));
  }

  std::string macOf(const std::string& shortName) {
    platform::ProcessSpec launch;
    launch.program = "ip";
    launch.args = NetLab::execIn(lab_->nsName(shortName), {"cat", "/sys/class/net/eth0/address"});
    auto r = platform::runProcess(launch);
    return r ? std::string(r->output.substr(0, 17)) : "";
  }

  TempDir dir_;
  std::optional<NetLab> lab_;
  std::string agentNs_, printerNs_;
  std::filesystem::path etc_;
  std::unique_ptr<platform::ChildProcess> snmpd_;
  std::string snmpdLog_;
};

json deviceAt(const json& devices, const std::string& ip) {
  for (const json& d : devices) {
    if (d["ip"] == ip) return d;
  }
  return nullptr;
}

TEST_F(NetscanLabTest, TheLocalSubnetReportsEachKindOfHost) {
  const auto r = agent({"netscan"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
  const json doc = json::parse(r.output);
  EXPECT_EQ(doc["subnet"], "10.213.7.0/24");
  EXPECT_EQ(doc["agent_ip"], "10.213.7.2");
  EXPECT_EQ(doc["gateway"], "10.213.7.1");
  ASSERT_TRUE(doc["devices"].is_array()) << r.output;

  std::vector<std::string> ips;
  for (const json& d : doc["devices"]) ips.push_back(d["ip"]);
  // Ascending by address; never the agent itself, nor ARP entries outside
  // the subnet or for its broadcast address.
  std::vector<std::string> want{"10.213.7.1", "10.213.7.10", "10.213.7.20", "10.213.7.30", "10.213.7.40"};
  const bool withSnmp = platform::findExecutable("snmpd").has_value();
  if (withSnmp) want.push_back("10.213.7.50");
  EXPECT_EQ(ips, want) << r.output;

  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.1"),
            json::parse(R"({"ip":"10.213.7.1","mac":")" + macOf("gw") +
                        R"(","hostname":"","open_ports":[80,443],"type":"appliance","snmp_name":"","snmp_descr":"","tags":null})"));
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.10"),
            json::parse(R"({"ip":"10.213.7.10","mac":")" + macOf("printer") +
                        R"(","hostname":"BRN30055C.lab","open_ports":[80,9100],"type":"printer","snmp_name":"","snmp_descr":"","tags":null})"));
  // Refused everywhere: live, nothing open.
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.20")["open_ports"], nullptr);
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.20")["type"], "unknown");
  // Silent, but in the ARP table after the sweep asked for it.
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.30")["mac"], macOf("dropper"));
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.30")["open_ports"], nullptr);
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.40")["mac"], "02:00:00:00:00:28");

  if (withSnmp) {
    EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.50"),
              json::parse(R"({"ip":"10.213.7.50","mac":")" + macOf("switch") +
                          R"(","hostname":"","open_ports":[161],"type":"switch","snmp_name":"core-sw1",)"
                          R"("snmp_descr":"Cisco IOS Software, C2960X","tags":null})"));
    EXPECT_EQ(doc["links"], json::parse(R"([{"local_ip":"10.213.7.50","local_port":"12","remote_name":"core-sw2","remote_port":"","via":"lldp"},)"
                                        R"({"local_ip":"10.213.7.50","local_port":"14","remote_name":"ap-lobby","remote_port":"","via":"lldp"}])"));
  } else {
    EXPECT_TRUE(doc["links"].is_null());
  }
}

TEST_F(NetscanLabTest, TheCommandScansItsSubnetsAndThePortalsAndReportsOnce) {
  if (!platform::findExecutable("snmpd")) GTEST_SKIP() << "snmpd is not installed";
  // The portal listens on the agent namespace's loopback.
  devportal::DevPortal portal(devportal::Options{.stateDir = dir_.file("portal")});
  lab_->inside(agentNs_, [&] { ASSERT_TRUE(portal.start().has_value()); });
  ScopedEnv configDir("KOVO_RMM_CONFIG_DIR", dir_.file("config"));
  const auto enrolled = agent({"enroll", "--token", portal.createToken(), "--server", portal.baseUrl()});
  ASSERT_EQ(enrolled.exitStatus, 0) << enrolled.errorOutput;
  const std::string key = portal.latestAgentKey();

  // The payload's subnet listed again by the portal is scanned once; text
  // that is not CIDR scans the local subnet, whose devices found before are
  // not repeated. "private" gets no answer from the switch, "public" does.
  portal.setFetchData("subnets", json::array({"10.213.7.8/30", "10.213.7.48/29", "not-cidr"}));
  portal.queueCommand(key, "network_scan", R"({"subnet":"10.213.7.48/29","communities":["private","public"]})")
      .value();
  const auto once = agent({"once"});
  ASSERT_EQ(once.exitStatus, 0) << once.errorOutput;

  const auto results = portal.results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_TRUE(std::regex_match(
      results[0].result,
      std::regex(R"(discovered 6 device\(s\), 4 topology link\(s\) in \d+ms across 3 subnet\(s\))")))
      << results[0].result;

  const auto reports = portal.reports("network_scan_report");
  ASSERT_EQ(reports.size(), 1u);
  const json doc = json::parse(reports[0].body);
  EXPECT_EQ(doc["subnet"], "10.213.7.48/29");
  EXPECT_EQ(doc["agent_ip"], "");
  EXPECT_EQ(doc["gateway"], "10.213.7.1");
  std::vector<std::string> ips;
  for (const json& d : doc["devices"]) ips.push_back(d["ip"]);
  EXPECT_EQ(ips, (std::vector<std::string>{"10.213.7.1", "10.213.7.10", "10.213.7.20", "10.213.7.30", "10.213.7.40",
                                           "10.213.7.50"}));
  EXPECT_EQ(deviceAt(doc["devices"], "10.213.7.50")["snmp_name"], "core-sw1");
  EXPECT_EQ(doc["links"].size(), 4u);
}

// The limited broadcast, as the portal sends it without a destination,
// reaches a host on the lab's segment on both ports.
TEST_F(NetscanLabTest, WakeOnLanBroadcastsOnTheSegment) {
  const std::string receiver = lab_->addHost("sleeper", {"10.213.7.60/24"});
  std::vector<int> sockets;
  lab_->inside(receiver, [&] {
    for (const int port : {9, 7}) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
      sockets.push_back(fd);
    }
  });
  commands::Outcome out;
  lab_->inside(agentNs_, [&] {
    portal::Config config;
    portal::Command command{1, "wake_on_lan", R"({"mac":"00-11-22-AA-bb-cc"})", ""};
    out = netdiscovery::doWakeOnLAN(commands::CommandContext{config, command});
  });
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "magic packet sent to 00-11-22-AA-bb-cc via 255.255.255.255");
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\xaa\xbb\xcc", 6);
  for (const int fd : sockets) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no datagram";
    char buf[512];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), want);
    ::close(fd);
  }
}

}  // namespace
}  // namespace kovo::testing
