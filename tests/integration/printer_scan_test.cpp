// printer_scan through the built agent: targets from the development
// portal, printers answered by a scripted SNMP tree on loopback (the
// Windows agent under wine reaches it too), one report per printer.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "tree_agent.h"

namespace kovo::testing {
namespace {

using snmp::Oid;
using snmp::Value;

Oid o(const char* dotted) { return snmp::parseOid(dotted).value(); }

TEST_P(AgentTest, PrinterScanReportsEachTargetAndSummarises) {
  const std::string key = enrollAgent();
  snmp::testing::TreeAgent printer({
      {o("1.3.6.1.2.1.1.1.0"), Value::octets("Brother HL-L6400")},
      {o("1.3.6.1.2.1.1.5.0"), Value::octets("brother-2f")},
      {o("1.3.6.1.2.1.43.10.2.1.4.1.1"), Value{snmp::tag::kCounter32, 1200, {}, {}}},
      {o("1.3.6.1.2.1.43.11.1.1.6.1.1"), Value::octets("Toner")},
      {o("1.3.6.1.2.1.43.11.1.1.8.1.1"), Value::integer(3000)},
      {o("1.3.6.1.2.1.43.11.1.1.9.1.1"), Value::integer(750)},
  });
  const std::uint16_t closed = snmp::testing::freeUdpPort();
  portal_->setFetchData("printer_targets",
                        nlohmann::json::array({{{"id", 1}, {"label", "Second floor"}, {"host", "127.0.0.1"},
                                                {"port", printer.port()}, {"community", ""}},
                                               {{"id", 2}, {"label", "Gone"}, {"host", "127.0.0.1"},
                                                {"port", closed}, {"community", "private"}}}));
  const auto command = portal_->queueCommand(key, "printer_scan", "").value();
  const auto r = agent({"once"});
  ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;

  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].commandId, command.id);
  EXPECT_EQ(results[0].status, "done");
  EXPECT_EQ(results[0].result,
            "polled 1/2 printer(s) | errors: Gone: no Printer-MIB data (not an SNMP printer or community wrong)");

  const auto reports = portal_->reports("printer_report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].body,
            R"({"model":"Brother HL-L6400","name":"brother-2f","page_count":1200,)"
            R"("supplies":[{"level":750,"max":3000,"name":"Toner","pct":25}],"target_id":1})");
  EXPECT_EQ(reports[1].body,
            R"json({"error":"no Printer-MIB data (not an SNMP printer or community wrong)","target_id":2})json");
}

TEST_P(AgentTest, PrinterScanWithoutTargetsUploadsNothing) {
  const std::string key = enrollAgent();
  portal_->queueCommand(key, "printer_scan", "").value();
  ASSERT_EQ(agent({"once"}).exitStatus, 0);
  const auto results = portal_->results(key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, "no printer targets assigned to this probe");
  EXPECT_TRUE(portal_->reports("printer_report").empty());
}

}  // namespace
}  // namespace kovo::testing
