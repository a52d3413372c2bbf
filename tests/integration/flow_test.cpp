// The flow collector in the built agent's real loop, natively and under
// wine: NetFlow v5 datagrams on loopback, the first window's flow_report at
// the development portal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "agents.h"
#include "netflow_datagram.h"
#include "platform/child_process.h"

#include <asio.hpp>

namespace kovo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using traffic::testing::datagram;
using traffic::testing::ip;

class FlowAgentTest : public AgentTest {};

TEST_P(FlowAgentTest, TheFirstWindowIsReportedWithWhatArrived) {
  const std::string key = enrollAgent();
  const std::uint16_t port = snmp::testing::freeUdpPort();
  platform::ChildSpec launch;
  if (kind().wine) {
    launch.program = "wine";
    launch.args.push_back(kind().executable);
  } else {
    launch.program = kind().executable;
  }
  launch.args.push_back("run");
  launch.extraEnvironment = {"WINEDEBUG=-all", "KOVO_FLOW_ENABLE=1", "KOVO_FLOW_PORT=" + std::to_string(port),
                             "KOVO_FLOW_INTERVAL=10"};  // read as the 30-second floor
  auto agent = platform::startChild(launch);
  ASSERT_TRUE(agent.has_value()) << agent.error().message();

  // The same flow, again each second, until a window is reported; then
  // one of another version, which the report must not show.
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  const asio::ip::udp::endpoint collector(asio::ip::make_address("127.0.0.1"), port);
  const auto flow = datagram({{ip(10, 1, 1, 1), ip(10, 2, 2, 2), 51000, 443, 6, 2, 1500}});
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  while (portal_->reports("flow_report").empty() && std::chrono::steady_clock::now() - start < 75s) {
    socket.send_to(asio::buffer(flow), collector);
    socket.send_to(asio::buffer(datagram({{1, 2, 3, 4, 17, 1, 1}}, 9)), collector);
    ++sent;
    std::this_thread::sleep_for(1s);
  }
  (*agent)->kill();
  (void)(*agent)->wait();

  const auto reports = portal_->reports("flow_report");
  ASSERT_FALSE(reports.empty()) << "no flow_report within 75 s";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 28s) << "reported before its 30-second interval";
  const json r = json::parse(reports[0].body);
  EXPECT_EQ(r["exporters"], json::array({"127.0.0.1"}));
  ASSERT_EQ(r["top_talkers"].size(), 1u) << reports[0].body;
  const json& talker = r["top_talkers"][0];
  EXPECT_EQ(talker["key"], json::parse(R"({"src_ip":"10.1.1.1","dst_ip":"10.2.2.2","src_port":51000,"dst_port":443,"protocol":6})"));
  // Datagrams sent before the collector was up, or after the window
  // closed, are not in it.
  const auto flows = talker["flows"].get<std::uint64_t>();
  EXPECT_GE(flows, 1u);
  EXPECT_LE(flows, sent);
  EXPECT_EQ(talker["bytes"], flows * 1500);
  EXPECT_EQ(r["total_flows"], flows);
  EXPECT_EQ(r["top_dsts"][0]["key"]["dst_ip"], "10.2.2.2");
  EXPECT_EQ(r["machine_id"].get<std::string>().size(), r["machine_id"].get<std::string>().empty() ? 0u : 36u);
  EXPECT_TRUE(reports[0].body.starts_with(R"({"machine_id":)")) << reports[0].body;
}

INSTANTIATE_TEST_SUITE_P(Agents, FlowAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
