#include "traffic/flow_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "netflow_datagram.h"

namespace kovo::traffic {
namespace {

using testing::datagram;
using testing::ip;
using testing::Record;
using nlohmann::json;

ExporterAddress v4(int a, int b, int c, int d) {
  ExporterAddress e;
  e.bytes[0] = static_cast<std::uint8_t>(a);
  e.bytes[1] = static_cast<std::uint8_t>(b);
  e.bytes[2] = static_cast<std::uint8_t>(c);
  e.bytes[3] = static_cast<std::uint8_t>(d);
  return e;
}

TEST(FlowTableTest, OnlyWholeVersion5DatagramsAreTaken) {
  const Record r{ip(10, 0, 0, 1), ip(10, 0, 0, 2), 40000, 443, 6, 3, 700};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool taken;
    std::uint64_t flows;
  };
  const Case cases[] = {
      {"two records", datagram({r, r}), true, 2},
      {"two records and trailing bytes (200 bytes)", datagram({r, r}, 5, -1, 200), true, 2},
      {"count 0: the exporter alone", datagram({}), true, 0},
      {"version 9", datagram({r}, 9), false, 0},
      {"version 10 (IPFIX)", datagram({r}, 10), false, 0},
      {"a count of 31", datagram(std::vector<Record>(31, r)), false, 0},
      {"a count of 2 in 119 bytes", datagram({r, r}, 5, -1, 119), false, 0},
      {"a count above the records sent", datagram({r}, 5, 2), false, 0},
      {"a header cut short", datagram({}, 5, -1, 23), false, 0},
      {"nothing", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowTable table;
    EXPECT_EQ(table.add(c.bytes, v4(192, 0, 2, 1)), c.taken);
    const FlowReport report = table.report();
    EXPECT_EQ(report.total_flows, c.flows);
    // Nothing of a dropped datagram is kept, not even its exporter.
    EXPECT_EQ(report.exporters, c.taken ? std::vector<std::string>{"192.0.2.1"} : std::vector<std::string>{});
  }
}

TEST(FlowTableTest, RecordsAddUpPerFiveTupleAndPerDestination) {
  FlowTable table;
  const std::uint32_t a = ip(10, 0, 0, 1), b = ip(10, 0, 0, 2), server = ip(203, 0, 113, 9);
  // The same five-tuple twice (one flow of two records); two five-tuples
  // to one destination; a second exporter; a repeated exporter.
  ASSERT_TRUE(table.add(datagram({{a, server, 40000, 443, 6, 3, 700}, {b, server, 50000, 443, 6, 1, 300},
                                  {a, server, 40000, 443, 6, 2, 50}}),
                        v4(192, 0, 2, 1)));
  ASSERT_TRUE(table.add(datagram({{b, a, 53, 5353, 17, 1, 80}}), v4(192, 0, 2, 7)));
  ASSERT_TRUE(table.add(datagram({}), v4(192, 0, 2, 7)));
  const FlowReport r = table.report();
  EXPECT_EQ(r.total_bytes, 1130u);
  EXPECT_EQ(r.total_packets, 7u);
  EXPECT_EQ(r.total_flows, 4u);
  ASSERT_EQ(r.top_talkers.size(), 3u);
  EXPECT_EQ(r.top_talkers[0], (FlowAggregate{{"10.0.0.1", "203.0.113.9", 40000, 443, 6}, 750, 5, 2}));
  EXPECT_EQ(r.top_talkers[1], (FlowAggregate{{"10.0.0.2", "203.0.113.9", 50000, 443, 6}, 300, 1, 1}));
  EXPECT_EQ(r.top_talkers[2], (FlowAggregate{{"10.0.0.2", "10.0.0.1", 53, 5353, 17}, 80, 1, 1}));
  ASSERT_EQ(r.top_dsts.size(), 2u);
  EXPECT_EQ(r.top_dsts[0], (FlowAggregate{{"", "203.0.113.9", 0, 0, 0}, 1050, 6, 3}));
  EXPECT_EQ(r.top_dsts[1], (FlowAggregate{{"", "10.0.0.1", 0, 0, 0}, 80, 1, 1}));
  EXPECT_EQ(std::set<std::string>(r.exporters.begin(), r.exporters.end()),
            (std::set<std::string>{"192.0.2.1", "192.0.2.7"}));

  table.clear();
  const FlowReport empty = table.report();
  EXPECT_EQ(json::parse(toJson(empty)),
            json::parse(R"({"machine_id":"","hostname":"","window_start":"","window_end":"","top_talkers":[],)"
                        R"("top_dsts":[],"total_bytes":0,"total_packets":0,"total_flows":0,"exporters":null,)"
                        R"("flows_over_limit":0,"unlisted_exporter_datagrams":0})"));
}

TEST(FlowTableTest, TheTopListsHoldTheTwentyLargest) {
  FlowTable table;
  std::vector<Record> records;
  for (int i = 1; i <= 25; ++i) {
    records.push_back({ip(10, 0, 1, i), ip(10, 0, 2, i), 1000, 80, 6, 1, static_cast<std::uint32_t>(i * 10)});
  }
  ASSERT_TRUE(table.add(datagram({records.begin(), records.begin() + 13}), v4(192, 0, 2, 1)));
  ASSERT_TRUE(table.add(datagram({records.begin() + 13, records.end()}), v4(192, 0, 2, 1)));
  const FlowReport r = table.report();
  ASSERT_EQ(r.top_talkers.size(), 20u);
  ASSERT_EQ(r.top_dsts.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(r.top_talkers[i].bytes, (25 - i) * 10);
    EXPECT_EQ(r.top_dsts[i].bytes, (25 - i) * 10);
  }
  EXPECT_EQ(r.total_flows, 25u);
}

TEST(FlowTableTest, AFloodStopsAtTheBoundsAndIsCounted) {
  FlowTable table;
  std::size_t sent = 0;
  std::uint32_t n = 0;
  // 30 new five-tuples per datagram from ever new exporters.
  while (sent < kMaxFlowKeys + 100) {
    std::vector<Record> records;
    for (int i = 0; i < 30; ++i, ++n) records.push_back({n, ip(10, 9, 9, 9), 1, 2, 17, 1, 10});
    ASSERT_TRUE(table.add(datagram(records), v4(10, static_cast<int>(sent >> 16) & 0xff,
                                                 static_cast<int>(sent >> 8) & 0xff, static_cast<int>(sent) & 0xff)));
    sent += 30;
  }
  EXPECT_EQ(table.keys(), kMaxFlowKeys);
  const FlowReport r = table.report();
  EXPECT_EQ(r.total_flows, kMaxFlowKeys);
  EXPECT_EQ(r.flows_over_limit, sent - kMaxFlowKeys);
  EXPECT_EQ(r.total_bytes, kMaxFlowKeys * 10);
  EXPECT_EQ(r.exporters.size(), kMaxExporters);
  EXPECT_EQ(r.unlisted_exporter_datagrams, sent / 30 - kMaxExporters);
  // A known five-tuple still adds up when the table is full.
  ASSERT_TRUE(table.add(datagram({{0, ip(10, 9, 9, 9), 1, 2, 17, 1, 10}}), v4(10, 0, 0, 0)));
  EXPECT_EQ(table.report().total_flows, kMaxFlowKeys + 1);
  // A new window starts empty.
  table.clear();
  EXPECT_EQ(table.keys(), 0u);
  EXPECT_EQ(table.report().flows_over_limit, 0u);
}

TEST(FlowTableTest, ExporterAddressesAsText) {
  ExporterAddress v6;
  v6.v6 = true;
  v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
  EXPECT_EQ(v6.text(), "2001:db8::5");
  EXPECT_EQ(v4(198, 51, 100, 23).text(), "198.51.100.23");
}

}  // namespace
}  // namespace kovo::traffic
