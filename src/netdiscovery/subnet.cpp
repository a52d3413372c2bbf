#include "netdiscovery/subnet.h"

#include <algorithm>
#include <charconv>

#include <asio/ip/address.hpp>

#include "netdiscovery/classify.h"

namespace kovo::netdiscovery {

namespace {

std::optional<int> prefixLength(std::string_view text, int bits) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > bits) return std::nullopt;
  return n;
}

std::uint32_t maskOf(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

Network v4Network(std::uint32_t address, int prefix) {
  Network n;
  const std::uint32_t masked = address & maskOf(prefix);
  n.address = {static_cast<std::uint8_t>(masked >> 24), static_cast<std::uint8_t>(masked >> 16),
               static_cast<std::uint8_t>(masked >> 8), static_cast<std::uint8_t>(masked)};
  n.prefix = prefix;
  return n;
}

std::uint32_t v4Address(const Network& n) {
  return std::uint32_t{n.address[0]} << 24 | std::uint32_t{n.address[1]} << 16 | std::uint32_t{n.address[2]} << 8 |
         n.address[3];
}

}  // namespace

std::optional<std::uint32_t> ipv4Value(std::string_view text) {
  const auto bytes = parseIPv4(text);
  if (!bytes) return std::nullopt;
  return std::uint32_t{(*bytes)[0]} << 24 | std::uint32_t{(*bytes)[1]} << 16 | std::uint32_t{(*bytes)[2]} << 8 |
         (*bytes)[3];
}

std::string ipv4Text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

std::string Network::cidr() const {
  if (!v6) return ipv4Text(v4Address(*this)) + "/" + std::to_string(prefix);
  asio::ip::address_v6::bytes_type bytes;
  std::copy(address.begin(), address.end(), bytes.begin());
  return asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(prefix);
}

bool Network::contains(std::uint32_t ipv4) const {
  return !v6 && (ipv4 & maskOf(prefix)) == v4Address(*this);
}

std::optional<Network> parseCidr(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, slash);
  const std::string_view bits = text.substr(slash + 1);
  if (host.find(':') == std::string_view::npos) {
    const auto address = ipv4Value(host);
    const auto prefix = prefixLength(bits, 32);
    if (!address || !prefix) return std::nullopt;
    return v4Network(*address, *prefix);
  }
  const auto prefix = prefixLength(bits, 128);
  if (!prefix || host.find('%') != std::string_view::npos) return std::nullopt;
  asio::error_code ec;
  const auto address = asio::ip::make_address_v6(std::string(host), ec);
  if (ec) return std::nullopt;
  Network n;
  n.v6 = true;
  n.prefix = *prefix;
  const auto bytes = address.to_bytes();
  for (int i = 0; i < 16; ++i) {
    const int keep = std::clamp(*prefix - i * 8, 0, 8);
    n.address[i] = keep == 0 ? 0 : static_cast<std::uint8_t>(bytes[i] & (0xff << (8 - keep)));
  }
  return n;
}

PickedSubnet pickSubnet(std::string_view subnet, const std::vector<platform::NetworkAdapter>& adapters) {
  if (!subnet.empty()) {
    if (auto n = parseCidr(subnet)) return {n, ""};
  }
  for (const platform::NetworkAdapter& adapter : adapters) {
    if (!adapter.up || adapter.loopback) continue;
    for (const std::string& entry : adapter.addresses) {
      const auto slash = entry.find('/');
      if (slash == std::string::npos) continue;
      const std::string_view host = std::string_view(entry).substr(0, slash);
      const auto address = ipv4Value(host);
      if (!address || (*address >> 24) == 127) continue;
      // A mapped address's prefix counts over 128 bits.
      const bool mapped = host.find(':') != std::string_view::npos;
      auto prefix = prefixLength(std::string_view(entry).substr(slash + 1), mapped ? 128 : 32);
      if (!prefix) continue;
      int p = mapped ? std::max(*prefix - 96, 0) : *prefix;
      if (32 - p > 10) p = 24;
      return {v4Network(*address, p), ipv4Text(*address)};
    }
  }
  return {};
}

PickedSubnet pickSubnet(std::string_view subnet) {
  if (!subnet.empty()) {
    if (auto n = parseCidr(subnet)) return {n, ""};
  }
  auto adapters = platform::networkAdapters();
  return pickSubnet("", adapters ? *adapters : std::vector<platform::NetworkAdapter>{});
}

std::vector<std::string> hostsIn(const Network& network, std::size_t max) {
  std::vector<std::string> hosts;
  if (network.v6) return hosts;
  const std::uint64_t first = v4Address(network);
  const std::uint64_t count = std::uint64_t{1} << (32 - network.prefix);
  for (std::uint64_t i = 0; i < count && hosts.size() < max; ++i) {
    hosts.push_back(ipv4Text(static_cast<std::uint32_t>(first + i)));
  }
  if (hosts.size() > 2) {
    hosts.pop_back();
    hosts.erase(hosts.begin());
  }
  return hosts;
}

}  // namespace kovo::netdiscovery
