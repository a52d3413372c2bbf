#include "traffic/flow_collector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <asio.hpp>

#include "netflow_datagram.h"

namespace kovo::traffic {
namespace {

using namespace std::chrono_literals;
using testing::datagram;
using testing::ip;

TEST(FlowSettingsTest, TheEnvironmentsRules) {
  EXPECT_TRUE(flowEnabled("1"));
  for (const char* off : {"true", " 1", "1 ", "yes", "0", ""}) EXPECT_FALSE(flowEnabled(off)) << off;
  EXPECT_FALSE(flowEnabled(std::nullopt));

  EXPECT_EQ(flowPort(std::nullopt), 2055);
  EXPECT_EQ(flowPort(""), 2055);
  EXPECT_EQ(flowPort("9995"), 9995);
  for (const char* bad : {"netflow", "70000", "-1", " 2055", "2055x"}) EXPECT_EQ(flowPort(bad), std::nullopt) << bad;

  const std::pair<std::optional<std::string>, std::chrono::seconds> intervals[] = {
      {std::nullopt, 60s}, {"10", 30s},   {"abc", 60s},           {"45s", 45s},
      {"  90", 90s},       {"-5", 30s},   {"99999999999999999999", 60s}, {"", 60s},
      {"3600", 3600s},     {"1e9", 30s},  {"999999999999", std::chrono::seconds(366LL * 24 * 3600)},
  };
  for (const auto& [text, want] : intervals) EXPECT_EQ(flowInterval(text), want) << text.value_or("(unset)");
}

class Reports {
 public:
  void add(const FlowReport& r) {
    std::lock_guard lock(mutex_);
    reports_.push_back(r);
    ready_.notify_all();
  }
  std::vector<FlowReport> waitFor(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<FlowReport> reports_;
};

void send(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

TEST(FlowCollectorTest, WindowsFollowEachOtherAndCarryWhatArrived) {
  Reports reports;
  FlowSettings settings;
  settings.port = 0;
  settings.bindAddress = "127.0.0.1";
  settings.interval = 1500ms;
  auto collector = FlowCollector::start(settings, [&](const FlowReport& r) { reports.add(r); });
  ASSERT_TRUE(collector.has_value()) << collector.error().message();
  const std::uint16_t port = (*collector)->port();
  ASSERT_NE(port, 0);

  const std::uint32_t a = ip(10, 0, 0, 1), b = ip(10, 0, 0, 2);
  send(port, datagram({{a, b, 40000, 443, 6, 3, 700}, {a, b, 40000, 443, 6, 1, 300}}));
  send(port, datagram({{a, b, 1, 2, 17, 1, 5}}, 9));  // another version: dropped
  send(port, datagram({}, 5, -1, 10));                // too short: dropped

  const auto got = reports.waitFor(2, 10s);
  ASSERT_GE(got.size(), 2u);
  const FlowReport& first = got[0];
  EXPECT_EQ(first.total_bytes, 1000u);
  EXPECT_EQ(first.total_flows, 2u);
  EXPECT_EQ(first.exporters, std::vector<std::string>{"127.0.0.1"});
  ASSERT_EQ(first.top_talkers.size(), 1u);
  EXPECT_EQ(first.top_talkers[0].flows, 2u);
  EXPECT_EQ(first.window_start.size(), 20u);
  EXPECT_TRUE(first.window_end.ends_with("Z"));
  // The next window begins where the last ended, and starts empty.
  EXPECT_EQ(got[1].window_start, first.window_end);
  EXPECT_EQ(got[1].total_flows, 0u);
  EXPECT_TRUE(got[1].exporters.empty());
}

TEST(FlowCollectorTest, APortInUseLeavesItOff) {
  FlowSettings settings;
  settings.port = 0;
  settings.bindAddress = "127.0.0.1";
  auto first = FlowCollector::start(settings, [](const FlowReport&) {});
  ASSERT_TRUE(first.has_value());
  settings.port = (*first)->port();
  EXPECT_FALSE(FlowCollector::start(settings, [](const FlowReport&) {}).has_value());
}

}  // namespace
}  // namespace kovo::traffic
