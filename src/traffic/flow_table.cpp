#include "traffic/flow_table.h"

#include <algorithm>
#include <random>
#include <unordered_map>

#include <asio/ip/address_v6.hpp>

namespace kovo::traffic {

namespace {

constexpr std::size_t kSlots = 2 * kMaxFlowKeys;       // a power of two; at most half used
constexpr std::size_t kExporterSlots = 2 * kMaxExporters;
constexpr std::size_t kHeader = 24;
constexpr std::size_t kRecord = 48;
constexpr std::size_t kMaxRecords = 30;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

// Largest bytes first; ties by key, so that equal figures come out alike.
bool larger(const FlowAggregate& a, const FlowAggregate& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return std::tie(a.key.src_ip, a.key.dst_ip, a.key.src_port, a.key.dst_port, a.key.protocol) <
         std::tie(b.key.src_ip, b.key.dst_ip, b.key.src_port, b.key.dst_port, b.key.protocol);
}

std::vector<FlowAggregate> top(std::vector<FlowAggregate> list, std::size_t n) {
  n = std::min(n, list.size());
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(), larger);
  list.resize(n);
  return list;
}

}  // namespace

void FlowKey::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("src_ip", src_ip)
      .field("dst_ip", dst_ip)
      .field("src_port", src_port)
      .field("dst_port", dst_port)
      .field("protocol", protocol)
      .endObject();
}

void FlowAggregate::writeJson(JsonWriter& w) const {
  w.beginObject().field("key", key).field("bytes", bytes).field("packets", packets).field("flows", flows).endObject();
}

void FlowReport::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("machine_id", machine_id)
      .field("hostname", hostname)
      .field("window_start", window_start)
      .field("window_end", window_end)
      .field("top_talkers", top_talkers)
      .field("top_dsts", top_dsts)
      .field("total_bytes", total_bytes)
      .field("total_packets", total_packets)
      .field("total_flows", total_flows);
  w.key("exporters");
  if (exporters.empty()) {
    w.nullValue();
  } else {
    w.value(exporters);
  }
  w.field("flows_over_limit", flows_over_limit)
      .field("unlisted_exporter_datagrams", unlisted_exporter_datagrams)
      .endObject();
}

std::string ExporterAddress::text() const {
  if (!v6) return dotted(be32(bytes.data()));
  asio::ip::address_v6::bytes_type b;
  std::copy(bytes.begin(), bytes.end(), b.begin());
  const asio::ip::address_v6 a(b);
  if (a.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a).to_string();
  return a.to_string();
}

FlowTable::FlowTable()
    : seed_(std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32)),
      slots_(kSlots),
      exporters_(kExporterSlots) {
  usedSlots_.reserve(kMaxFlowKeys);
  usedExporters_.reserve(kMaxExporters);
}

bool FlowTable::add(std::span<const std::uint8_t> d, const ExporterAddress& exporter) {
  if (d.size() < kHeader || be16(d.data()) != 5) return false;
  const std::size_t count = be16(d.data() + 2);
  if (count > kMaxRecords || d.size() < kHeader + kRecord * count) return false;

  // The exporter: listed once, unless the set is full.
  std::uint64_t h = seed_;
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t part = 0;
    for (std::size_t j = 0; j < 8; ++j) part = part << 8 | exporter.bytes[i + j];
    h = mix(h ^ part);
  }
  for (std::size_t i = h & (kExporterSlots - 1);; i = (i + 1) & (kExporterSlots - 1)) {
    ExporterSlot& slot = exporters_[i];
    if (slot.used && slot.address == exporter) break;
    if (!slot.used) {
      if (usedExporters_.size() >= kMaxExporters) {
        ++unlistedExporterDatagrams_;
      } else {
        slot = {exporter, true};
        usedExporters_.push_back(i);
      }
      break;
    }
  }

  for (std::size_t r = 0; r < count; ++r) {
    const std::uint8_t* p = d.data() + kHeader + kRecord * r;
    const std::uint32_t src = be32(p), dst = be32(p + 4);
    const std::uint16_t srcPort = be16(p + 32), dstPort = be16(p + 34);
    const std::uint8_t protocol = p[38];
    const std::uint64_t hash =
        mix(seed_ ^ (std::uint64_t{src} << 32 | dst)) ^
        mix(~seed_ ^ (std::uint64_t{srcPort} << 24 | std::uint64_t{dstPort} << 8 | protocol));
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      Slot& slot = slots_[i];
      if (slot.used && slot.src == src && slot.dst == dst && slot.srcPort == srcPort && slot.dstPort == dstPort &&
          slot.protocol == protocol) {
        slot.bytes += be32(p + 20);
        slot.packets += be32(p + 16);
        ++slot.flows;
        break;
      }
      if (!slot.used) {
        if (used_ >= kMaxFlowKeys) {
          ++flowsOverLimit_;
          break;
        }
        slot = Slot{src, dst, srcPort, dstPort, protocol, true, 1, be32(p + 20), be32(p + 16)};
        usedSlots_.push_back(i);
        ++used_;
        break;
      }
    }
  }
  return true;
}

FlowReport FlowTable::report() const {
  FlowReport r;
  std::vector<FlowAggregate> all;
  all.reserve(usedSlots_.size());
  std::unordered_map<std::uint32_t, FlowAggregate> byDst;
  for (const std::size_t i : usedSlots_) {
    const Slot& s = slots_[i];
    FlowAggregate a{{dotted(s.src), dotted(s.dst), s.srcPort, s.dstPort, s.protocol}, s.bytes, s.packets, s.flows};
    r.total_bytes += a.bytes;
    r.total_packets += a.packets;
    r.total_flows += a.flows;
    FlowAggregate& dst = byDst[s.dst];
    if (dst.key.dst_ip.empty()) dst.key.dst_ip = a.key.dst_ip;
    dst.bytes += a.bytes;
    dst.packets += a.packets;
    dst.flows += a.flows;
    all.push_back(std::move(a));
  }
  std::vector<FlowAggregate> dsts;
  dsts.reserve(byDst.size());
  for (auto& [address, a] : byDst) dsts.push_back(std::move(a));
  r.top_talkers = top(std::move(all), 20);
  r.top_dsts = top(std::move(dsts), 20);
  for (const std::size_t i : usedExporters_) r.exporters.push_back(exporters_[i].address.text());
  r.flows_over_limit = flowsOverLimit_;
  r.unlisted_exporter_datagrams = unlistedExporterDatagrams_;
  return r;
}

void FlowTable::clear() {
  for (const std::size_t i : usedSlots_) slots_[i] = Slot{};
  for (const std::size_t i : usedExporters_) exporters_[i] = ExporterSlot{};
  usedSlots_.clear();
  usedExporters_.clear();
  used_ = 0;
  flowsOverLimit_ = 0;
  unlistedExporterDatagrams_ = 0;
}

}  // namespace kovo::traffic
