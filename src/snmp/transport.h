// One UDP socket to one SNMP agent. The socket is connected to the agent's
// address, so the system drops datagrams from anyone else; what the agent
// itself sends is still checked by the session (request ids, security).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::snmp {

// The largest datagram read; SNMP over UDP never needs more.
inline constexpr std::size_t kMaxDatagram = 65535;

class UdpTransport {
 public:
  using Clock = std::chrono::steady_clock;

  // Resolves host (the system resolver; the first address) and connects.
  [[nodiscard]] static Result<std::unique_ptr<UdpTransport>> open(const std::string& host, std::uint16_t port);
  ~UdpTransport();
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  [[nodiscard]] Status send(std::string_view datagram);
  // The next datagram from the agent, or nothing when the deadline passes
  // first. An error the system reports for the peer (an ICMP "port
  // unreachable" on the previous send) is the error.
  [[nodiscard]] Result<std::optional<std::string>> receive(Clock::time_point deadline);

  std::string peer() const;  // "host:port" as given

 private:
  struct Impl;
  explicit UdpTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovo::snmp
