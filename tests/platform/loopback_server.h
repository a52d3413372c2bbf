// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for the HTTP
// client's tests, the same in both builds (Asio): keep-alive,
// Content-Length bodies, a thread per connection. A handler may instead
// write its reply by hand (TestResponse::raw), at whatever pace, to play a
// misbehaving server.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace kovo::platform {

struct TestRequest {
  std::string method, target, body;
  HttpHeaders headers;
  int remotePort = 0;

  std::string path() const { return target.substr(0, target.find('?')); }
  std::optional<std::string> header(std::string_view name) const;
};

// The connection as a hand-written reply sees it.
class RawReply {
 public:
  RawReply(asio::ip::tcp::socket& socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  // False once the client has gone or the server stops.
  bool send(std::string_view bytes);
  bool pause(std::chrono::milliseconds duration);
  // Sends bytes one at a time with a pause after each; false as send.
  bool drip(std::string_view bytes, std::chrono::milliseconds every);

 private:
  asio::ip::tcp::socket& socket_;
  const std::atomic<bool>& stopping_;
};

struct TestResponse {
  int status = 200;
  std::string reason = "OK";
  HttpHeaders headers;
  std::string body;
  // Set: the server writes nothing itself; this writes the reply (or not),
  // and the connection closes when it returns.
  std::function<void(RawReply&)> raw;
};

class LoopbackServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer() { stop(); }

  // Refuses new connections, ends the open ones (a hand-written reply at
  // its next send or pause) and joins every thread.
  void stop();

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Connections accepted so far.
  int connections() const { return connections_; }

 private:
  void acceptLoop();
  void serve(asio::ip::tcp::socket& socket);

  Handler handler_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
};

// Accepts connections and never reads or writes a byte on them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held_;
  std::thread acceptThread_;
};

}  // namespace kovo::platform
