// The probes' one connection: TCP, with TLS from the first byte when asked,
// or a connected UDP socket; every step ends by its deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/tls.h"

namespace kovo::sensors {

class SensorConnection {
 public:
  virtual ~SensorConnection() = default;
  // One read of at most max bytes (plain text, for TLS); an error when
  // nothing came by the limit.
  [[nodiscard]] virtual Result<std::string> readOnce(std::size_t max, std::chrono::milliseconds limit) = 0;
  [[nodiscard]] virtual Result<void> writeAll(std::string_view bytes, std::chrono::milliseconds limit) = 0;
  // What the handshake negotiated; absent without TLS.
  virtual std::optional<platform::TlsDetails> tlsDetails() const { return std::nullopt; }
};

// network: "tcp", "tcp4", "tcp6", "udp", "udp4", "udp6". The limit covers
// name resolution, the connection and a TLS handshake.
[[nodiscard]] Result<std::unique_ptr<SensorConnection>> dialNetwork(std::string_view network, std::string_view host,
                                                                    std::string_view port, bool tls,
                                                                    std::chrono::milliseconds limit);

// TCP to host:port, with TLS (server name host, nothing verified) when the
// port text is one of tlsPorts.
[[nodiscard]] Result<std::unique_ptr<SensorConnection>> sensorDial(std::string_view host, std::string_view port,
                                                                   const std::vector<std::string>& tlsPorts,
                                                                   std::chrono::milliseconds limit);

// One read of up to 1024 bytes, cut at the first CR or LF, trimmed; the
// empty text when the read failed.
std::string sensorReadLine(SensorConnection& connection, std::chrono::milliseconds limit);

}  // namespace kovo::sensors
