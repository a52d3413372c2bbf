#include "sensors/dial.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <asio.hpp>

#include "base/text.h"

namespace kovo::sensors {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the loop until done is set or the deadline passes; past it, cancel
// aborts what is in flight and the loop runs its handlers out.
template <class Cancel>
bool runUntil(asio::io_context& io, const bool& done, Clock::time_point deadline, Cancel cancel) {
  io.restart();
  while (!done && !io.stopped() && Clock::now() < deadline) io.run_one_until(deadline);
  if (done) return true;
  cancel();
  io.restart();
  io.run();
  return done;
}

std::string timedOut(std::string_view what) { return std::string(what) + ": i/o timeout"; }

// Starts one read or write on the socket (start is given the completion
// handler), waits for it until the deadline and cancels it there: the bytes
// moved, or an error named after what was tried.
template <class Socket, class Start>
Result<std::size_t> awaitTransfer(asio::io_context& io, Socket& socket, std::string_view what,
                                  Clock::time_point deadline, Start start) {
  bool done = false;
  std::error_code error;
  std::size_t moved = 0;
  start([&](const std::error_code& ec, std::size_t n) {
    error = ec;
    moved = n;
    done = true;
  });
  if (!runUntil(io, done, deadline, [&] { std::error_code e; socket.cancel(e); }) ||
      error == asio::error::operation_aborted) {
    return fail(timedOut(what));
  }
  if (error == asio::error::eof) return fail(std::string(what) + ": EOF");
  if (error) return fail(std::string(what) + ": " + error.message());
  return moved;
}

// The system resolver cannot be interrupted, so a lookup runs on a thread
// of its own that the caller leaves behind at its deadline.
template <class Protocol>
Result<std::vector<typename Protocol::endpoint>> resolve(const Protocol& family, bool anyFamily,
                                                         std::string_view host, std::string_view port,
                                                         Clock::time_point deadline) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::error_code error;
    std::vector<typename Protocol::endpoint> found;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, family, anyFamily, host = std::string(host), port = std::string(port)] {
    asio::io_context io;
    typename Protocol::resolver resolver(io);
    std::error_code ec;
    auto results = anyFamily ? resolver.resolve(host, port, ec) : resolver.resolve(family, host, port, ec);
    std::vector<typename Protocol::endpoint> endpoints;
    if (!ec) {
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    std::lock_guard lock(lookup->mutex);
    lookup->error = ec;
    lookup->found = std::move(endpoints);
    lookup->done = true;
    lookup->ready.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  if (!lookup->ready.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return fail(timedOut("lookup " + std::string(host)));
  }
  if (lookup->error) return fail("lookup " + std::string(host) + ": " + lookup->error.message());
  if (lookup->found.empty()) return fail("lookup " + std::string(host) + ": no such host");
  return lookup->found;
}

class TcpConnection final : public SensorConnection {
 public:
  TcpConnection() : socket_(io_) {}
  ~TcpConnection() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

  Result<void> connect(bool family6, bool anyFamily, std::string_view host, std::string_view port,
                       Clock::time_point deadline) {
    ASSIGN_OR_RETURN(const auto endpoints,
                     resolve(family6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), anyFamily, host, port, deadline));
    bool done = false;
    std::error_code error;
    asio::async_connect(socket_, endpoints, [&](const std::error_code& ec, const asio::ip::tcp::endpoint&) {
      error = ec;
      done = true;
    });
    if (!runUntil(io_, done, deadline, [&] { std::error_code e; socket_.close(e); }) ||
        error == asio::error::operation_aborted) {
      return fail(timedOut("dial tcp"));
    }
    if (error) return fail("dial tcp: " + error.message());
    return {};
  }

  Result<void> startTls(std::string_view serverName, Clock::time_point deadline) {
    ASSIGN_OR_RETURN(tls_, platform::makeTlsClient(serverName));
    std::string received;
    for (;;) {
      std::string out;
      auto step = tls_->handshake(received, out);
      received.clear();
      if (!out.empty()) RETURN_IF_ERROR(rawWrite(out, deadline));
      if (!step) return fail(step.error());
      if (*step) return {};
      ASSIGN_OR_RETURN(received, rawRead(16384, deadline));
    }
  }

  std::optional<platform::TlsDetails> tlsDetails() const override {
    if (!tls_) return std::nullopt;
    return tls_->details();
  }

  Result<std::string> readOnce(std::size_t max, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    if (!tls_) return rawRead(max, deadline);
    while (plain_.empty()) {
      ASSIGN_OR_RETURN(const std::string received, rawRead(16384, deadline));
      std::string out;
      RETURN_IF_ERROR(tls_->receive(received, plain_, out));
      if (!out.empty()) RETURN_IF_ERROR(rawWrite(out, deadline));
    }
    std::string piece = plain_.substr(0, max);
    plain_.erase(0, piece.size());
    return piece;
  }

  Result<void> writeAll(std::string_view bytes, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    if (!tls_) return rawWrite(bytes, deadline);
    std::string out;
    RETURN_IF_ERROR(tls_->send(bytes, out));
    return rawWrite(out, deadline);
  }

 private:
  Result<std::string> rawRead(std::size_t max, Clock::time_point deadline) {
    std::string buffer(max, '\0');
    ASSIGN_OR_RETURN(const std::size_t got,
                     awaitTransfer(io_, socket_, "read", deadline, [&](auto handler) {
                       socket_.async_read_some(asio::buffer(buffer), handler);
                     }));
    buffer.resize(got);
    return buffer;
  }

  Result<void> rawWrite(std::string_view bytes, Clock::time_point deadline) {
    RETURN_IF_ERROR(awaitTransfer(io_, socket_, "write", deadline, [&](auto handler) {
      asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), handler);
    }));
    return {};
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<platform::TlsClient> tls_;
  std::string plain_;  // decrypted and not yet read
};

class UdpConnection final : public SensorConnection {
 public:
  UdpConnection() : socket_(io_) {}
  ~UdpConnection() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

  Result<void> connect(bool family6, bool anyFamily, std::string_view host, std::string_view port,
                       Clock::time_point deadline) {
    ASSIGN_OR_RETURN(const auto endpoints,
                     resolve(family6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), anyFamily, host, port, deadline));
    // A connected datagram socket: no packet is sent, replies from anyone
    // else are dropped by the system.
    const auto target = endpoints.front();
    std::error_code error;
    socket_.open(target.protocol(), error);
    if (!error) socket_.connect(target, error);
    if (error) return fail("dial udp: " + error.message());
    return {};
  }

  Result<std::string> readOnce(std::size_t max, std::chrono::milliseconds limit) override {
    std::string buffer(max, '\0');
    ASSIGN_OR_RETURN(const std::size_t got,
                     awaitTransfer(io_, socket_, "read", Clock::now() + limit, [&](auto handler) {
                       socket_.async_receive(asio::buffer(buffer), handler);
                     }));
    buffer.resize(got);
    return buffer;
  }

  Result<void> writeAll(std::string_view bytes, std::chrono::milliseconds limit) override {
    RETURN_IF_ERROR(awaitTransfer(io_, socket_, "write", Clock::now() + limit, [&](auto handler) {
      socket_.async_send(asio::buffer(bytes.data(), bytes.size()), handler);
    }));
    return {};
  }

 private:
  asio::io_context io_;
  asio::ip::udp::socket socket_;
};

}  // namespace

Result<std::unique_ptr<SensorConnection>> dialNetwork(std::string_view network, std::string_view host,
                                                      std::string_view port, bool tls,
                                                      std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const bool any = network == "tcp" || network == "udp";
  const bool six = network.ends_with('6');
  if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    auto c = std::make_unique<TcpConnection>();
    RETURN_IF_ERROR(c->connect(six, any, host, port, deadline));
    if (tls) RETURN_IF_ERROR(c->startTls(host, deadline));
    return std::unique_ptr<SensorConnection>(std::move(c));
  }
  if (network == "udp" || network == "udp4" || network == "udp6") {
    auto c = std::make_unique<UdpConnection>();
    RETURN_IF_ERROR(c->connect(six, any, host, port, deadline));
    return std::unique_ptr<SensorConnection>(std::move(c));
  }
  return fail("dial " + std::string(network) + ": unknown network " + std::string(network));
}

Result<std::unique_ptr<SensorConnection>> sensorDial(std::string_view host, std::string_view port,
                                                     const std::vector<std::string>& tlsPorts,
                                                     std::chrono::milliseconds limit) {
  bool tls = false;
  for (const auto& p : tlsPorts) tls = tls || p == port;
  return dialNetwork("tcp", host, port, tls, limit);
}

std::string sensorReadLine(SensorConnection& connection, std::chrono::milliseconds limit) {
  auto got = connection.readOnce(1024, limit);
  if (!got) return "";
  std::string_view line = *got;
  if (const auto end = line.find_first_of("\r\n"); end != std::string_view::npos) line = line.substr(0, end);
  return std::string(trimSpace(line));
}

}  // namespace kovo::sensors
