// The network_scan command around its per-subnet scan: the subnet list
// (the payload's, then the portal's), the merge, the report and the
// summary, against the development portal on loopback.
#include "netdiscovery/scan.h"

#include <gtest/gtest.h>

#include <regex>

#include "devportal.h"
#include "fake_tools.h"
#include "portal/identity.h"

namespace kovo::netdiscovery {
namespace {

using nlohmann::json;

struct Call {
  std::string subnet;
  std::vector<std::string> communities;
  bool operator==(const Call&) const = default;
};

Device device(std::string ip, std::string type = "unknown") {
  Device d;
  d.ip = std::move(ip);
  d.type = std::move(type);
  return d;
}

class NetworkScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
  }

  commands::Outcome run(std::string payload) {
    command_.ID = 7;
    command_.Type = "network_scan";
    command_.Payload = std::move(payload);
    const commands::CommandContext context{config_, command_};
    return doNetworkScan(context, [this](const std::string& subnet, const std::vector<std::string>& communities)
                                      -> Result<ScanResult> {
      calls_.push_back({subnet, communities});
      const auto it = answers_.find(subnet);
      if (it == answers_.end()) return fail("could not determine local subnet");
      return it->second;
    });
  }

  kovo::testing::TempDir state_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
  std::map<std::string, ScanResult> answers_;
  std::vector<Call> calls_;
};

TEST_F(NetworkScanCommandTest, SubnetsAreMergedFirstOccurrenceFirst) {
  answers_["10.0.0.0/24"] = {"10.0.0.0/24", "", "10.0.0.1", 5, {device("10.0.0.5"), device("10.0.0.9", "printer")}, {}};
  answers_["10.1.0.0/24"] = {"10.1.0.0/24", "", "", 5, {device("10.1.0.3"), device("10.0.0.9", "server")},
                             {Link{"10.1.0.3", "12", "core-sw2", "", "lldp"}}};
  // Empty entries and the payload's own subnet are left out; an entry the
  // portal lists twice is scanned twice.
  portal_.setFetchData("subnets", json::array({"10.1.0.0/24", "10.0.0.0/24", "", "10.1.0.0/24", "10.9.0.0/99"}));

  const auto out = run(R"({"subnet":"10.0.0.0/24","communities":["private","public"]})");
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);
  const std::vector<std::string> both{"private", "public"};
  EXPECT_EQ(calls_, (std::vector<Call>{{"10.0.0.0/24", both}, {"10.1.0.0/24", both}, {"10.1.0.0/24", both},
                                       {"10.9.0.0/99", both}}));
  EXPECT_TRUE(std::regex_match(
      out.output, std::regex(R"(discovered 3 device\(s\), 2 topology link\(s\) in \d+ms across 3 subnet\(s\) \(1 unreachable\))")))
      << out.output;

  const auto reports = portal_.reports("network_scan_report");
  ASSERT_EQ(reports.size(), 1u);
  json doc = json::parse(reports[0].body);
  EXPECT_TRUE(doc["duration_ms"].is_number_integer());
  doc.erase("duration_ms");
  // The first subnet's facts; 10.0.0.9 as the first scan found it; links
  // of both scans of 10.1.0.0/24.
  const std::string link = R"({"local_ip":"10.1.0.3","local_port":"12","remote_name":"core-sw2","remote_port":"","via":"lldp"})";
  EXPECT_EQ(doc, json::parse(R"({"subnet":"10.0.0.0/24","agent_ip":"","gateway":"10.0.0.1","devices":[)"
                             R"({"ip":"10.0.0.5","mac":"","hostname":"","open_ports":null,"type":"unknown","snmp_name":"","snmp_descr":"","tags":null},)"
                             R"({"ip":"10.0.0.9","mac":"","hostname":"","open_ports":null,"type":"printer","snmp_name":"","snmp_descr":"","tags":null},)"
                             R"({"ip":"10.1.0.3","mac":"","hostname":"","open_ports":null,"type":"unknown","snmp_name":"","snmp_descr":"","tags":null}],)"
                             R"("links":[)" + link + "," + link + "]}"));
  // Keys in their order, as the portal receives them.
  EXPECT_TRUE(reports[0].body.starts_with(R"({"subnet":"10.0.0.0/24","agent_ip":"","gateway":"10.0.0.1","duration_ms":)"))
      << reports[0].body;
}

TEST_F(NetworkScanCommandTest, APayloadThatDoesNotDecodeScansTheLocalSubnetAlone) {
  answers_[""] = {"192.168.1.0/24", "192.168.1.20", "", 1, {}, {}};
  for (const char* payload : {R"({"subnet":"10.0.0.0/8","communities":["a",1]})", R"({"subnet":7})",
                              R"({"communities":"public"})", "[]"}) {
    const auto out = run(payload);
    EXPECT_EQ(out.exitCode, 0) << payload;
  }
  EXPECT_EQ(calls_, (std::vector<Call>(4, Call{"", {}})));
  calls_.clear();
  portal_.clearRequestLog();
  const auto before = portal_.reports("network_scan_report").size();
  const auto out = run("not json");
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(calls_, (std::vector<Call>{{"", {}}}));
  EXPECT_TRUE(std::regex_match(out.output, std::regex(R"(discovered 0 device\(s\), 0 topology link\(s\) in \d+ms)")))
      << out.output;
  const auto reports = portal_.reports("network_scan_report");
  ASSERT_EQ(reports.size(), before + 1);
  const json doc = json::parse(reports.back().body);
  EXPECT_TRUE(doc["devices"].is_null());
  EXPECT_TRUE(doc["links"].is_null());
  EXPECT_EQ(doc["agent_ip"], "192.168.1.20");
}

TEST_F(NetworkScanCommandTest, FailuresOfTheScansTheListAndTheUpload) {
  // Nothing scanned: an error, and nothing uploaded.
  portal_.setFetchData("subnets", json::array({"10.2.0.0/24"}));
  auto out = run(R"({"subnet":"10.1.0.0/24"})");
  EXPECT_EQ(out.exitCode, -1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "no subnet could be scanned");
  EXPECT_TRUE(portal_.reports("network_scan_report").empty());

  // A subnet answer that does not decode adds nothing; the scan goes on.
  calls_.clear();
  answers_["10.1.0.0/24"] = {"10.1.0.0/24", "", "", 1, {device("10.1.0.7")}, {}};
  portal_.injectFault("subnets", devportal::Fault{.rawBody = "<html>busy</html>"});
  out = run(R"({"subnet":"10.1.0.0/24"})");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(calls_.size(), 1u);
  calls_.clear();
  portal_.setFetchData("subnets", json::array({"10.3.0.0/24", 5}));
  out = run(R"({"subnet":"10.1.0.0/24"})");
  EXPECT_EQ(calls_.size(), 1u) << "a list with a member that is not text does not decode";

  // The upload failing fails the command.
  portal_.injectFault("network_scan_report", devportal::Fault{.status = 403});
  out = run(R"({"subnet":"10.1.0.0/24"})");
  EXPECT_EQ(out.exitCode, -1);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->message().starts_with("scan ran but report upload failed: ")) << out.error->message();
}

}  // namespace
}  // namespace kovo::netdiscovery
