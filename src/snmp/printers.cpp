#include "snmp/printers.h"

#include <cmath>
#include <map>

#include "base/json_parse.h"
#include "base/text.h"
#include "portal/client.h"
#include "portal/reports.h"
#include "snmp/device_poll.h"
#include "snmp/session.h"

namespace kovo::snmp {

namespace {

using nlohmann::json;

constexpr std::string_view kPrintersEndpoint = "msp-printers.php";
constexpr std::string_view kNoPrinterMib = "no Printer-MIB data (not an SNMP printer or community wrong)";

const Oid kSupplyDescription{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 6};
const Oid kSupplyMaxCapacity{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 8};
const Oid kSupplyLevel{1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9};
const Oid kPageCount{1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1};

// Device index and supply index: the last two parts of the name.
std::string supplyKey(const Oid& name) {
  if (name.size() >= 2) return std::to_string(name[name.size() - 2]) + "." + std::to_string(name.back());
  return oidText(name);
}

std::int64_t integerOf(const Value& v) { return v.integer().value_or(0); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

Result<std::vector<PrinterTarget>> parsePrinterTargets(std::string_view body) {
  ASSIGN_OR_RETURN(const json doc, parseJson(body));
  std::vector<PrinterTarget> targets;
  if (!doc.is_object()) return fail("target answer is not an object");
  const auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) return targets;
  if (!data->is_array()) return fail("data: want a list, got " + std::string(data->type_name()));
  for (const json& entry : *data) {
    if (!entry.is_object()) return fail("printer target: want an object, got " + std::string(entry.type_name()));
    PrinterTarget t;
    ASSIGN_OR_RETURN(t.id, memberInt(entry, "id"));
    ASSIGN_OR_RETURN(t.label, memberString(entry, "label"));
    ASSIGN_OR_RETURN(t.host, memberString(entry, "host"));
    ASSIGN_OR_RETURN(t.port, memberInt(entry, "port"));
    ASSIGN_OR_RETURN(t.community, memberString(entry, "community"));
    targets.push_back(std::move(t));
  }
  return targets;
}

std::int64_t supplyPercent(std::int64_t level, std::int64_t max) {
  if (max < 1 || level < 0) return -1;
  const double pct = std::trunc(static_cast<double>(level) / static_cast<double>(max) * 100.0);
  return pct > 100 ? 100 : static_cast<std::int64_t>(pct);
}

Result<json> pollPrinter(const PrinterTarget& target, std::chrono::milliseconds attemptTimeout) {
  SessionSettings s;
  s.host = target.host;
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(target.port) & 0xFFFF);
  s.port = port == 0 ? 161 : port;
  s.community = target.community.empty() ? "public" : target.community;
  s.timeout = attemptTimeout;
  s.retries = 1;
  s.maxOids = 60;
  s.maxRepetitions = 50;
  auto session = Session::connect(s);
  if (!session) return fail(wrap("connect", session.error()));

  std::string sysName, model;
  if (const auto ids = (*session)->get({Oid{1, 3, 6, 1, 2, 1, 1, 5, 0}, Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}})) {
    for (const VarBind& vb : *ids) {
      const std::string name = oidText(vb.name);
      if (endsWith(name, "1.5.0")) sysName = valueText(vb.value);
      if (endsWith(name, "1.1.0")) model = valueText(vb.value);
    }
  }

  std::map<std::string, std::string> descriptions;
  std::map<std::string, std::int64_t> capacities, levels;
  deviceWalk(**session, kSupplyDescription, [&](const VarBind& vb) { descriptions[supplyKey(vb.name)] = valueText(vb.value); });
  deviceWalk(**session, kSupplyMaxCapacity, [&](const VarBind& vb) { capacities[supplyKey(vb.name)] = integerOf(vb.value); });
  deviceWalk(**session, kSupplyLevel, [&](const VarBind& vb) { levels[supplyKey(vb.name)] = integerOf(vb.value); });

  json supplies = json::array();
  for (const auto& [key, description] : descriptions) {
    if (trimSpace(description).empty()) continue;
    const std::int64_t level = levels.contains(key) ? levels[key] : 0;
    const std::int64_t max = capacities.contains(key) ? capacities[key] : 0;
    supplies.push_back(json{{"name", description}, {"level", level}, {"max", max}, {"pct", supplyPercent(level, max)}});
  }

  std::int64_t pageCount = 0;
  if (const auto pages = (*session)->get({kPageCount}); pages && !pages->empty()) pageCount = integerOf(pages->front().value);

  const std::string name = !sysName.empty() ? sysName : !target.label.empty() ? target.label : target.host;
  if (supplies.empty() && pageCount == 0) return fail(std::string(kNoPrinterMib));
  return json{{"name", name}, {"model", model}, {"page_count", pageCount}, {"supplies", std::move(supplies)}};
}

commands::Outcome doPrinterScan(const commands::CommandContext& context) {
  const portal::Config& config = context.config;
  auto response = portal::portalHttp().send(portal::portalRequest(config, "GET", kPrintersEndpoint, "printer_targets"));
  if (!response) return commands::Outcome{"", -1, wrap("fetch printer targets", response.error())};
  const auto targets = parsePrinterTargets(response->body);
  if (!targets) return commands::Outcome{"", 1, Error("parse printer targets")};
  if (targets->empty()) return commands::Outcome{"no printer targets assigned to this probe", 0, std::nullopt};

  std::size_t polled = 0;
  std::vector<std::string> errors;
  for (const PrinterTarget& target : *targets) {
    auto report = pollPrinter(target);
    if (report) {
      (*report)["target_id"] = target.id;
      if (portal::postReportFile(config, kPrintersEndpoint, "printer_report", *report)) ++polled;
    } else {
      const json failure{{"error", report.error().message()}, {"target_id", target.id}};
      (void)portal::postReportFile(config, kPrintersEndpoint, "printer_report", failure);
      errors.push_back(target.label + ": " + report.error().message());
    }
  }
  std::string output = "polled " + std::to_string(polled) + "/" + std::to_string(targets->size()) + " printer(s)";
  if (!errors.empty()) {
    output += " | errors: ";
    for (std::size_t i = 0; i < errors.size(); ++i) output += (i == 0 ? "" : "; ") + errors[i];
  }
  return commands::Outcome{output, 0, std::nullopt};
}

}  // namespace kovo::snmp
