#include "snmp/printers.h"

#include <gtest/gtest.h>

#include "agents.h"
#include "tree_agent.h"

namespace kovo::snmp {
namespace {

using namespace std::chrono_literals;
using testing::TreeAgent;

Oid o(const char* dotted) { return parseOid(dotted).value(); }

PrinterTarget at(std::uint16_t port, const char* label = "Office MFP", const char* community = "") {
  return PrinterTarget{11, label, "127.0.0.1", port, community};
}

TEST(PrinterTest, SupplyPercentages) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {450, 1000, 45}, {1200, 1000, 100}, {-3, 1000, -1}, {50, -2, -1}, {50, 0, -1}, {0, 1, 0}, {1, 3, 33},
  };
  for (const auto& [level, max, want] : cases) EXPECT_EQ(supplyPercent(level, max), want) << level << "/" << max;
}

TEST(PrinterTest, SuppliesAndPagesMakeTheReport) {
  TreeAgent agent({
      {o("1.3.6.1.2.1.1.1.0"), Value::octets("HP LaserJet M428")},
      {o("1.3.6.1.2.1.1.5.0"), Value::octets("")},
      {o("1.3.6.1.2.1.43.10.2.1.4.1.1"), Value{tag::kCounter32, 48213, {}, {}}},
      {o("1.3.6.1.2.1.43.11.1.1.6.1.1"), Value::octets("Black Cartridge HP 59A")},
      {o("1.3.6.1.2.1.43.11.1.1.6.1.2"), Value::octets("   ")},
      {o("1.3.6.1.2.1.43.11.1.1.6.1.3"), Value::octets("Imaging Drum")},
      {o("1.3.6.1.2.1.43.11.1.1.8.1.1"), Value::integer(1000)},
      {o("1.3.6.1.2.1.43.11.1.1.8.1.2"), Value::integer(100)},
      {o("1.3.6.1.2.1.43.11.1.1.9.1.1"), Value::integer(450)},
      {o("1.3.6.1.2.1.43.11.1.1.9.1.2"), Value::integer(50)},
      {o("1.3.6.1.2.1.43.11.1.1.9.1.3"), Value::integer(-3)},
  });
  const auto report = pollPrinter(at(agent.port()), 300ms);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const nlohmann::json want = nlohmann::json::parse(R"({
    "name": "Office MFP", "model": "HP LaserJet M428", "page_count": 48213,
    "supplies": [{"name": "Black Cartridge HP 59A", "level": 450, "max": 1000, "pct": 45},
                 {"name": "Imaging Drum", "level": -3, "max": 0, "pct": -1}]})");
  EXPECT_EQ(*report, want) << report->dump(2);

  // With no label either, the host names the printer.
  EXPECT_EQ(pollPrinter(at(agent.port(), ""), 300ms).value()["name"], "127.0.0.1");
}

TEST(PrinterTest, APageCounterAloneIsEnoughAndNothingIsAFailure) {
  TreeAgent pagesOnly({{o("1.3.6.1.2.1.1.5.0"), Value::octets("lobby-printer")},
                       {o("1.3.6.1.2.1.43.10.2.1.4.1.1"), Value{tag::kCounter32, 7, {}, {}}}});
  const auto report = pollPrinter(at(pagesOnly.port()), 300ms);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ((*report)["name"], "lobby-printer");
  EXPECT_EQ((*report)["supplies"], nlohmann::json::array());

  TreeAgent notAPrinter({{o("1.3.6.1.2.1.1.5.0"), Value::octets("router")}});
  const auto none = pollPrinter(at(notAPrinter.port()), 300ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no Printer-MIB data (not an SNMP printer or community wrong)");
}

TEST(PrinterTest, TargetsDecodeWithTheirDefaults) {
  const auto targets = parsePrinterTargets(
      R"({"success":true,"data":[{"id":3,"label":"MFP","host":"10.0.0.9","port":0,"community":""},{"id":4}]})");
  ASSERT_TRUE(targets.has_value()) << targets.error().message();
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].host, "10.0.0.9");
  EXPECT_EQ((*targets)[1].id, 4);
  EXPECT_TRUE(parsePrinterTargets(R"({"success":false})").value().empty());
  EXPECT_FALSE(parsePrinterTargets("<html>").has_value());
  EXPECT_FALSE(parsePrinterTargets(R"({"data":{"id":1}})").has_value());
}

}  // namespace
}  // namespace kovo::snmp
