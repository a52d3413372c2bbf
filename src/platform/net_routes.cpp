#include "platform/net_routes.h"

#include <charconv>
#include <limits>
#include <vector>

#include "base/text.h"

namespace kovo::platform::procnet {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> hexNumber(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

constexpr std::uint64_t kAtfComplete = 0x2;
constexpr std::uint64_t kRtfUp = 0x1;
constexpr std::uint64_t kRtfGateway = 0x2;

}  // namespace

std::string completeArpRows(std::string_view procNetArp) {
  // IP address, HW type, Flags, HW address, Mask, Device
  std::string out;
  for (const std::string& line : splitLines(procNetArp)) {
    const auto f = fields(line);
    if (f.size() < 4) continue;
    const auto flags = hexNumber(f[2]);
    if (!flags || (*flags & kAtfComplete) == 0) continue;
    out.append(f[0]).append(" ").append(f[3]).append("\n");
  }
  return out;
}

std::string defaultGatewayFromRoutes(std::string_view procNetRoute) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses
  // are hexadecimal in the kernel's (little-endian) byte order.
  std::string best;
  std::uint64_t bestMetric = std::numeric_limits<std::uint64_t>::max();
  for (const std::string& line : splitLines(procNetRoute)) {
    const auto f = fields(line);
    if (f.size() < 8) continue;
    const auto destination = hexNumber(f[1]);
    const auto gateway = hexNumber(f[2]);
    const auto flags = hexNumber(f[3]);
    const auto metric = decimal(f[6]);
    const auto mask = hexNumber(f[7]);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0 || *gateway == 0) continue;
    if ((*flags & kRtfUp) == 0 || (*flags & kRtfGateway) == 0) continue;
    if (*gateway > 0xffffffffu || (!best.empty() && *metric >= bestMetric)) continue;
    const auto g = static_cast<std::uint32_t>(*gateway);
    best = std::to_string(g & 0xff) + "." + std::to_string((g >> 8) & 0xff) + "." +
           std::to_string((g >> 16) & 0xff) + "." + std::to_string(g >> 24);
    bestMetric = *metric;
  }
  return best;
}

}  // namespace kovo::platform::procnet
