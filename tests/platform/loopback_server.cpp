#include "loopback_server.h"

#include "base/text.h"

namespace kovo::platform {

using asio::ip::tcp;
using std::chrono::milliseconds;

namespace {

TestRequest parseHead(std::string_view head) {
  TestRequest req;
  bool first = true;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    if (first) {
      first = false;
      const auto a = line.find(' '), b = line.rfind(' ');
      req.method = std::string(line.substr(0, a));
      req.target = std::string(line.substr(a + 1, b - a - 1));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      req.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trimSpace(line.substr(colon + 1))));
    }
  }
  return req;
}

// Unblocks a thread waiting in accept() on the port.
void wakeAcceptor(asio::io_context& io, int port) {
  tcp::socket wake(io);
  std::error_code ec;
  wake.connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
}

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCaseAscii(key, name)) return value;
  }
  return std::nullopt;
}

bool RawReply::send(std::string_view bytes) {
  if (stopping_) return false;
  std::error_code ec;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool RawReply::pause(milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min(milliseconds(10), duration));
  }
  return !stopping_;
}

bool RawReply::drip(std::string_view bytes, milliseconds every) {
  for (char c : bytes) {
    if (!send(std::string_view(&c, 1)) || !pause(every)) return false;
  }
  return true;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  acceptor_.open(tcp::v4());
  acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void LoopbackServer::stop() {
  if (stopping_.exchange(true)) return;
  wakeAcceptor(io_, port_);
  acceptThread_.join();
  acceptor_.close();
  std::lock_guard lock(mutex_);
  for (auto& socket : sockets_) {
    std::error_code ec;
    socket->shutdown(tcp::socket::shutdown_both, ec);
  }
  for (std::thread& t : threads_) t.join();
}

void LoopbackServer::acceptLoop() {
  while (!stopping_) {
    auto socket = std::make_shared<tcp::socket>(io_);
    std::error_code ec;
    acceptor_.accept(*socket, ec);
    if (ec || stopping_) return;
    ++connections_;
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
    threads_.emplace_back([this, socket] { serve(*socket); });
  }
}

void LoopbackServer::serve(tcp::socket& socket) {
  asio::streambuf in;
  std::error_code ec;
  for (;;) {
    // Idle connections are polled, not blocked on: a blocked receive does
    // not wake on shutdown under wine, and stop() must end them.
    while (in.size() == 0 && socket.available(ec) == 0 && !ec) {
      if (stopping_) return;
      std::this_thread::sleep_for(milliseconds(2));
    }
    if (ec) return;
    const std::size_t headEnd = asio::read_until(socket, in, "\r\n\r\n", ec);
    if (ec) return;
    const std::string head(asio::buffers_begin(in.data()),
                           asio::buffers_begin(in.data()) + static_cast<long>(headEnd));
    in.consume(headEnd);
    TestRequest req = parseHead(head);
    req.remotePort = socket.remote_endpoint(ec).port();
    const std::size_t length = std::stoul(req.header("Content-Length").value_or("0"));
    if (in.size() < length) asio::read(socket, in, asio::transfer_exactly(length - in.size()), ec);
    if (ec) return;
    req.body.assign(asio::buffers_begin(in.data()),
                    asio::buffers_begin(in.data()) + static_cast<long>(length));
    in.consume(length);

    const TestResponse res = handler_(req);
    if (res.raw) {
      RawReply reply(socket, stopping_);
      res.raw(reply);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
    if (req.method != "HEAD") out += res.body;
    asio::write(socket, asio::buffer(out), ec);
    if (ec || equalsIgnoreCaseAscii(req.header("Connection").value_or(""), "close")) return;
  }
}

SilentListener::SilentListener() {
  acceptor_.open(tcp::v4());
  acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] {
    while (!stopping_) {
      auto socket = std::make_shared<tcp::socket>(io_);
      std::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(socket));
    }
  });
}

SilentListener::~SilentListener() {
  stopping_ = true;
  wakeAcceptor(io_, port_);
  acceptThread_.join();
}

}  // namespace kovo::platform
