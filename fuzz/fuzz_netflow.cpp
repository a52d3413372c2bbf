// Datagrams as the flow collector receives them, through the window table.
#include "fuzz_input.h"
#include "traffic/flow_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One table for many inputs, as the collector keeps one per window, so
  // that runs also fill it towards its bounds.
  static kovo::traffic::FlowTable table;
  static std::uint64_t inputs = 0;
  static std::uint64_t records = 0;  // taken since the last clear
  const std::size_t keysBefore = table.keys();
  kovo::traffic::ExporterAddress exporter;
  exporter.bytes[0] = size > 0 ? data[0] : 0;
  exporter.bytes[3] = size > 5 ? data[5] : 0;
  const bool taken = table.add({data, size}, exporter);
  const std::uint64_t count = size >= 4 ? (std::uint64_t{data[2]} << 8 | data[3]) : 0;
  if (taken) {
    kovo::fuzz::require(size >= 24 + 48 * count && count <= 30 && data[0] == 0 && data[1] == 5, "only whole v5");
    records += count;
  } else {
    kovo::fuzz::require(table.keys() == keysBefore, "a dropped datagram leaves no trace");
  }
  kovo::fuzz::require(table.keys() <= kovo::traffic::kMaxFlowKeys, "the table's bound");
  if (++inputs % 512 == 0) {
    const auto report = table.report();
    kovo::fuzz::require(report.total_flows + report.flows_over_limit == records, "every record counted once");
    table.clear();
    records = 0;
  }
  return 0;
}
