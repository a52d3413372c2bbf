// A TLS client that works on bytes in memory: the caller carries what it
// produces to a socket and feeds it what the socket received, so deadlines
// and sockets stay the caller's. OpenSSL on POSIX, Schannel (SSPI) on
// Windows.
//
// The peer's certificate is never verified: this client serves the probes
// that report on whatever answers, never a login or a download.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::platform {

// What a TLS connection negotiated.
struct TlsDetails {
  std::uint16_t version = 0;            // 0x0303 for TLS 1.2, 0x0304 for TLS 1.3; 0: unknown
  std::string cipherSuite;              // IANA name, "" when unknown
  std::vector<std::string> peerChainDer;  // as the peer presented it, leaf first
};

class TlsClient {
 public:
  virtual ~TlsClient() = default;

  // One handshake step: takes the bytes received since the last call (none
  // at first), appends to out what must be sent. True once the handshake is
  // complete; bytes that arrived after it are kept for receive.
  [[nodiscard]] virtual Result<bool> handshake(std::string_view received, std::string& out) = 0;

  // After the handshake: takes received bytes, appends the plain text of
  // every complete record to plain and any reply the protocol needs to out.
  // A partial record is kept until more arrives. The peer's close is an
  // error ("connection closed").
  [[nodiscard]] virtual Result<void> receive(std::string_view received, std::string& plain,
                                             std::string& out) = 0;

  // After the handshake: appends the records carrying plain to out.
  [[nodiscard]] virtual Result<void> send(std::string_view plain, std::string& out) = 0;

  // Valid once the handshake is complete.
  virtual TlsDetails details() const = 0;
};

// serverName goes into the handshake (SNI) unless it is an IP address.
[[nodiscard]] Result<std::unique_ptr<TlsClient>> makeTlsClient(std::string_view serverName);

}  // namespace kovo::platform
