// The printer_scan command: toner, ink and other supply levels and the
// page counter of the printers the portal assigns, over SNMP v2c and the
// Printer-MIB, one report per printer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "commands/dispatch.h"

namespace kovo::snmp {

struct PrinterTarget {
  std::int64_t id = 0;
  std::string label;
  std::string host;
  std::int64_t port = 0;  // modulo 65536; 0 is 161
  std::string community;  // empty is "public"
};

// The "data" list of the target answer.
[[nodiscard]] Result<std::vector<PrinterTarget>> parsePrinterTargets(std::string_view body);

// level / max x 100, truncated and capped at 100; -1 for the Printer-MIB's
// negative "unknown" values and a capacity below 1.
std::int64_t supplyPercent(std::int64_t level, std::int64_t max);

// The success report without target_id, or the poll's error. Each request
// waits attemptTimeout per attempt (6 seconds for a real scan).
[[nodiscard]] Result<nlohmann::json> pollPrinter(const PrinterTarget& target,
                                                 std::chrono::milliseconds attemptTimeout = std::chrono::seconds(6));

commands::Outcome doPrinterScan(const commands::CommandContext& context);

}  // namespace kovo::snmp
