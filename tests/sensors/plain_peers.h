// Plain TCP and UDP peers on 127.0.0.1 for the probes' tests (Asio, both
// builds): each accepted connection or received datagram goes to a script.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovo::sensors::testing {

class TcpPeer {
 public:
  using Script = std::function<void(asio::ip::tcp::socket&)>;
  explicit TcpPeer(Script script) : script_(std::move(script)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket socket(io_);
        std::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        script_(socket);
        socket.close(ec);
      }
    });
  }
  ~TcpPeer() {
    stopping_ = true;
    std::error_code ec;
    // Wakes the blocked accept.
    asio::ip::tcp::socket poke(io_);
    poke.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
    thread_.join();
    acceptor_.close(ec);
  }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  Script script_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers each datagram with what the script returns (nothing for nullopt)
// and keeps every datagram received.
class UdpPeer {
 public:
  using Script = std::function<std::optional<std::string>(const std::string&)>;
  explicit UdpPeer(Script script) : script_(std::move(script)) {
    socket_.open(asio::ip::udp::v4());
    socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
    port_ = socket_.local_endpoint().port();
    thread_ = std::thread([this] {
      std::vector<char> buffer(65536);
      for (;;) {
        asio::ip::udp::endpoint from;
        std::error_code ec;
        const std::size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, ec);
        if (stopping_) return;
        if (ec) continue;
        const std::string datagram(buffer.data(), n);
        {
          std::lock_guard lock(mutex_);
          received_.push_back(datagram);
        }
        if (auto reply = script_(datagram)) socket_.send_to(asio::buffer(*reply), from, 0, ec);
      }
    });
  }
  ~UdpPeer() {
    stopping_ = true;
    std::error_code ec;
    asio::ip::udp::socket poke(io_);
    poke.open(asio::ip::udp::v4(), ec);
    poke.send_to(asio::buffer("x", 1), {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, 0, ec);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  Script script_;
  asio::io_context io_;
  asio::ip::udp::socket socket_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Everything the client sent before it closed, or what came within the wait.
inline std::string drain(asio::ip::tcp::socket& socket) {
  std::string got;
  char buffer[4096];
  std::error_code ec;
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) return got;
    got.append(buffer, n);
  }
}

}  // namespace kovo::sensors::testing
