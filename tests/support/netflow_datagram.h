// NetFlow v5 datagrams as the tests send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovo::traffic::testing {

struct Record {
  std::uint32_t src = 0, dst = 0;
  std::uint16_t srcPort = 0, dstPort = 0;
  std::uint8_t protocol = 6;
  std::uint32_t packets = 1, bytes = 100;
};

inline std::uint32_t ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// Header and records; count, version and total length may be overridden
// to make broken datagrams.
inline std::vector<std::uint8_t> datagram(const std::vector<Record>& records, int version = 5, int count = -1,
                                          int length = -1) {
  std::vector<std::uint8_t> d(24 + 48 * records.size(), 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    d[at] = static_cast<std::uint8_t>(v >> 8);
    d[at + 1] = static_cast<std::uint8_t>(v);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v >> 16);
    put16(at + 2, v & 0xffff);
  };
  put16(0, static_cast<std::uint32_t>(version));
  put16(2, static_cast<std::uint32_t>(count < 0 ? records.size() : count));
  put32(4, 123456);  // uptime
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = 24 + 48 * i;
    const Record& r = records[i];
    put32(at, r.src);
    put32(at + 4, r.dst);
    put32(at + 8, ip(10, 0, 0, 254));  // next hop, ignored
    put32(at + 16, r.packets);
    put32(at + 20, r.bytes);
    put16(at + 32, r.srcPort);
    put16(at + 34, r.dstPort);
    d[at + 37] = 0x1b;  // TCP flags, ignored
    d[at + 38] = r.protocol;
  }
  if (length >= 0) d.resize(static_cast<std::size_t>(length), 0);
  return d;
}

}  // namespace kovo::traffic::testing
