// A TLS server on 127.0.0.1 for the probes' tests (native build: OpenSSL):
// it presents a made-up chain (an expired leaf under a test CA), records
// what each connection negotiated, and hands the connection to a script.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovo::sensors::testing {

struct TestChain {
  std::vector<std::string> der;  // leaf, then CA: the order the peer sends
  std::string leafSubject, leafIssuer, caSubject;
  std::chrono::sys_seconds leafNotAfter{}, caNotAfter{};
};

// The plain-text side of one accepted connection.
class TlsPeerConnection {
 public:
  virtual ~TlsPeerConnection() = default;
  // Reads until "\r\n\r\n" (an HTTP request head) or the peer stops.
  virtual std::string readHead() = 0;
  virtual void write(std::string_view bytes) = 0;
};

struct Negotiated {
  std::uint16_t version = 0;
  std::string cipher;  // IANA name
};

class TlsPeer {
 public:
  using Script = std::function<void(TlsPeerConnection&)>;
  // maxVersion: 0 for the library's highest, or 0x0303 to hold it to TLS 1.2.
  TlsPeer(Script script, std::uint16_t maxVersion = 0, int port = 0);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  // False when the port could not be bound (a fixed port in use or refused).
  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  const TestChain& chain() const { return chain_; }
  // What the last completed handshake negotiated.
  Negotiated negotiated() const;

 private:
  void acceptLoop();

  Script script_;
  TestChain chain_;
  void* context_ = nullptr;  // SSL_CTX
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  Negotiated negotiated_;
  std::thread thread_;
};

}  // namespace kovo::sensors::testing
