#include "netdiscovery/wake_on_lan.h"

#include <asio.hpp>
#include <optional>
#include <span>
#include <vector>

#include "base/json_parse.h"
#include "base/text.h"

namespace kovo::netdiscovery {

namespace {

using asio::ip::udp;

constexpr std::uint16_t kWakePorts[] = {9, 7};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits at the start of s; a third character, when there is one,
// must be the separator.
std::optional<std::uint8_t> hexPair(std::string_view s, char separator) {
  if (s.size() < 2 || (s.size() > 2 && s[2] != separator)) return std::nullopt;
  const int hi = hexValue(s[0]);
  const int lo = hexValue(s[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

// The usual hardware address notations, of 6, 8 or 20 bytes, one separator
// throughout.
std::optional<std::vector<std::uint8_t>> hardwareAddress(std::string_view s) {
  if (s.size() < 14) return std::nullopt;
  const auto validLength = [](std::size_t n) { return n == 6 || n == 8 || n == 20; };
  std::vector<std::uint8_t> bytes;
  if (s[2] == ':' || s[2] == '-') {
    if ((s.size() + 1) % 3 != 0 || !validLength((s.size() + 1) / 3)) return std::nullopt;
    for (std::size_t x = 0; x < s.size(); x += 3) {
      const auto b = hexPair(s.substr(x), s[2]);
      if (!b) return std::nullopt;
      bytes.push_back(*b);
    }
  } else if (s[4] == '.') {
    if ((s.size() + 1) % 5 != 0 || !validLength(2 * (s.size() + 1) / 5)) return std::nullopt;
    for (std::size_t x = 0; x < s.size(); x += 5) {
      const auto hi = hexPair(s.substr(x, 2), '\0');
      const auto lo = hexPair(s.substr(x + 2), s[4]);
      if (!hi || !lo) return std::nullopt;
      bytes.push_back(*hi);
      bytes.push_back(*lo);
    }
  } else {
    return std::nullopt;
  }
  return bytes;
}

// One datagram to host:port from a socket of its own that may broadcast.
Status sendOnce(asio::io_context& io, const std::string& host, std::uint16_t port,
                std::span<const std::uint8_t> packet) {
  const std::string peer = host + ":" + std::to_string(port);
  std::error_code ec;
  udp::resolver resolver(io);
  const auto found =
      resolver.resolve(host, std::to_string(port), udp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    return fail("resolve " + peer + ": " + (ec ? ec.message() : "no address"));
  }
  const udp::endpoint endpoint = *found.begin();
  udp::socket socket(io);
  socket.open(endpoint.protocol(), ec);
  // Permission to broadcast comes before connect: the system refuses to
  // connect a datagram socket to a broadcast address without it.
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) socket.connect(endpoint, ec);
  if (ec) return fail("dial " + peer + ": " + ec.message());
  const std::size_t sent = socket.send(asio::buffer(packet.data(), packet.size()), 0, ec);
  if (ec) return fail("send to " + peer + ": " + ec.message());
  if (sent != packet.size()) return fail("send to " + peer + ": short write");
  return {};
}

commands::Outcome wake(const nlohmann::json& payload) {
  const auto request = decodeWakeOnLAN(payload);
  if (!request) return commands::badPayload(request.error());
  const auto mac = parseMACBytes(request->mac);
  if (!mac) return commands::Outcome{"", 1, mac.error()};
  const MagicPacket packet = magicPacket(*mac);
  const std::string destination = wakeDestination(request->broadcast);

  asio::io_context io;
  int sent = 0;
  std::optional<Error> lastError;
  for (const std::uint16_t port : kWakePorts) {
    if (auto status = sendOnce(io, destination, port, packet)) {
      ++sent;
    } else {
      lastError = status.error();
    }
  }
  if (sent > 0) {
    return commands::Outcome{"magic packet sent to " + request->mac + " via " + destination, 0,
                             std::nullopt};
  }
  return commands::Outcome{"", 1, lastError.value_or(Error("no packet sent"))};
}

}  // namespace

Result<MacBytes> parseMACBytes(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  auto bytes = hardwareAddress(trimmed);
  if (!bytes) {
    std::string digits;
    for (const char c : trimmed) {
      if (c != ':' && c != '-' && c != '.' && c != ' ') digits += c;
    }
    if (digits.size() == 12) {
      std::string joined;
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) joined += ':';
        joined.append(digits, i, 2);
      }
      bytes = hardwareAddress(joined);
    }
  }
  if (!bytes || bytes->size() != 6) return fail("invalid MAC " + quoted(trimmed));
  MacBytes mac;
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

MagicPacket magicPacket(const MacBytes& mac) {
  MagicPacket packet;
  std::fill_n(packet.begin(), 6, 0xff);
  for (std::size_t i = 6; i < packet.size(); i += mac.size()) {
    std::copy(mac.begin(), mac.end(), packet.begin() + i);
  }
  return packet;
}

Result<WakeRequest> decodeWakeOnLAN(const nlohmann::json& payload) {
  WakeRequest request;
  ASSIGN_OR_RETURN(request.mac, memberString(payload, "mac"));
  ASSIGN_OR_RETURN(request.broadcast, memberString(payload, "broadcast"));
  return request;
}

std::string wakeDestination(std::string_view broadcast) {
  const std::string_view trimmed = trimSpace(broadcast);
  return trimmed.empty() ? std::string("255.255.255.255") : std::string(trimmed);
}

commands::Outcome doWakeOnLAN(const commands::CommandContext& context) {
  return commands::withObjectPayload(wake)(context);
}

}  // namespace kovo::netdiscovery
