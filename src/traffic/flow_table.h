// NetFlow v5 aggregation for one report window: a table of five-tuples and
// a set of exporters, both of a fixed size allocated once, so receiving a
// datagram allocates nothing and a flood cannot grow the agent.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace kovo::traffic {

// At most this many distinct five-tuples and exporters per window; records
// of a five-tuple that finds the table full, and exporters past the set's
// limit, are counted in the report instead.
inline constexpr std::size_t kMaxFlowKeys = 65'536;
inline constexpr std::size_t kMaxExporters = 1'024;

struct FlowKey {
  std::string src_ip;
  std::string dst_ip;
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  std::uint8_t protocol = 0;

  bool operator==(const FlowKey&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct FlowAggregate {
  FlowKey key;
  std::uint64_t bytes = 0;
  std::uint64_t packets = 0;
  std::uint32_t flows = 0;

  bool operator==(const FlowAggregate&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct FlowReport {
  std::string machine_id;
  std::string hostname;
  std::string window_start;
  std::string window_end;
  std::vector<FlowAggregate> top_talkers;  // [] when empty
  std::vector<FlowAggregate> top_dsts;     // [] when empty
  std::uint64_t total_bytes = 0;
  std::uint64_t total_packets = 0;
  std::uint64_t total_flows = 0;
  std::vector<std::string> exporters;  // null when empty
  // Past the bounds above: flow records left out of every figure, and
  // datagrams whose exporter is not listed (their records still count).
  std::uint64_t flows_over_limit = 0;
  std::uint64_t unlisted_exporter_datagrams = 0;

  void writeJson(JsonWriter& w) const;
};

// An exporter's address: IPv4 in the first four bytes, or IPv6.
struct ExporterAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
  bool operator==(const ExporterAddress&) const = default;
  std::string text() const;
};

class FlowTable {
 public:
  FlowTable();

  // A version 5 datagram of at most 30 records and long enough for them
  // adds its exporter and records; anything else is dropped whole.
  // Returns whether it was taken.
  bool add(std::span<const std::uint8_t> datagram, const ExporterAddress& exporter);

  // The window's report figures (machine and time fields left empty);
  // ties in bytes are ordered by key.
  FlowReport report() const;

  void clear();
  std::size_t keys() const { return used_; }

 private:
  struct Slot {
    std::uint32_t src = 0, dst = 0;
    std::uint16_t srcPort = 0, dstPort = 0;
    std::uint8_t protocol = 0;
    bool used = false;
    std::uint32_t flows = 0;
    std::uint64_t bytes = 0, packets = 0;
  };
  struct ExporterSlot {
    ExporterAddress address;
    bool used = false;
  };
  std::uint64_t seed_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> usedSlots_;  // reserved up front: push_back never allocates
  std::size_t used_ = 0;
  std::vector<ExporterSlot> exporters_;
  std::vector<std::size_t> usedExporters_;
  std::uint64_t flowsOverLimit_ = 0;
  std::uint64_t unlistedExporterDatagrams_ = 0;
};

}  // namespace kovo::traffic
