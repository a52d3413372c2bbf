#include "hostile_portal.h"

#include "base/text.h"

namespace kovo::testing {

using asio::ip::tcp;
using std::chrono::milliseconds;

bool RawAnswer::send(std::string_view bytes) { return !stopping_ && write_(bytes); }

bool RawAnswer::pause(milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min(milliseconds(10), duration));
  }
  return !stopping_;
}

bool RawAnswer::drip(std::string_view bytes, milliseconds every) {
  for (char c : bytes) {
    if (!send(std::string_view(&c, 1)) || !pause(every)) return false;
  }
  return true;
}

struct HostilePortal::Request {
  std::string method, target, body;
  platform::HttpHeaders headers;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (equalsIgnoreCaseAscii(key, name)) return value;
    }
    return std::nullopt;
  }
  std::string action() const {
    const auto at = target.find("action=");
    if (at == std::string::npos) return "";
    const auto end = target.find('&', at);
    return target.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
  }
};

namespace {

std::string httpAnswer(int status, std::string_view reason, std::string_view contentType,
                       std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

std::shared_ptr<asio::ssl::context> contextFor(const devportal::PemIdentity& identity) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(identity.certPem));
  context->use_private_key(asio::buffer(identity.keyPem), asio::ssl::context::pem);
  return context;
}

}  // namespace

HostilePortal::HostilePortal(std::string relayTo, std::optional<devportal::PemIdentity> tls)
    : relayTo_(std::move(relayTo)),
      tls_(tls.has_value()),
      relay_(
          platform::makeHttpClient({.timeout = milliseconds(60'000), .environmentProxy = false})) {
  if (tls) tlsContext_ = contextFor(*tls);
  acceptor_.open(tcp::v4());
  acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HostilePortal::~HostilePortal() {
  stopping_ = true;
  {
    tcp::socket wake(io_);
    std::error_code ec;
    wake.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
  }
  acceptThread_.join();
  acceptor_.close();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& socket : sockets_) {
      std::error_code ec;
      socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::string HostilePortal::baseUrl() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HostilePortal::misbehave(Misbehaviour m) {
  std::lock_guard lock(mutex_);
  mode_ = std::move(m);
}

void HostilePortal::useIdentity(const devportal::PemIdentity& identity) {
  auto context = contextFor(identity);
  std::lock_guard lock(mutex_);
  tlsContext_ = std::move(context);
}

std::vector<std::string> HostilePortal::results() const {
  std::lock_guard lock(mutex_);
  return results_;
}

void HostilePortal::acceptLoop() {
  while (!stopping_) {
    auto socket = std::make_shared<tcp::socket>(io_);
    std::error_code ec;
    acceptor_.accept(*socket, ec);
    if (ec || stopping_) return;
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
    threads_.emplace_back([this, socket] { serve(socket); });
  }
}

void HostilePortal::serve(std::shared_ptr<tcp::socket> socket) {
  bool silent;
  std::shared_ptr<asio::ssl::context> context;
  {
    std::lock_guard lock(mutex_);
    silent = mode_.silentAfterAccept;
    context = tlsContext_;
  }
  if (silent) {
    while (!stopping_) std::this_thread::sleep_for(milliseconds(10));
    return;
  }
  if (!tls_) {
    serveStream(*socket);
  } else {
    asio::ssl::stream<tcp::socket&> stream(*socket, *context);
    std::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) serveStream(stream);
  }
  // The end of an exchange the client may not know of (a hand-written
  // answer): it must see the connection go rather than reuse it.
  std::error_code ec;
  socket->shutdown(tcp::socket::shutdown_both, ec);
}

template <typename Stream>
void HostilePortal::serveStream(Stream& stream) {
  asio::streambuf in;
  const RawAnswer::Writer write = [&stream](std::string_view bytes) {
    std::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  };
  for (;;) {
    std::error_code ec;
    const std::size_t headEnd = asio::read_until(stream, in, "\r\n\r\n", ec);
    if (ec || stopping_) return;
    std::string_view head(static_cast<const char*>(in.data().data()), headEnd);
    Request req;
    for (bool first = true; !head.empty(); first = false) {
      const auto end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
      if (first) {
        const auto a = line.find(' '), b = line.rfind(' ');
        req.method = std::string(line.substr(0, a));
        req.target = std::string(line.substr(a + 1, b - a - 1));
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        req.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trimSpace(line.substr(colon + 1))));
      }
    }
    in.consume(headEnd);
    const std::size_t length = std::stoul(req.header("Content-Length").value_or("0"));
    if (in.size() < length) asio::read(stream, in, asio::transfer_exactly(length - in.size()), ec);
    if (ec) return;
    req.body.assign(static_cast<const char*>(in.data().data()), length);
    in.consume(length);

    bool keepOpen = true;
    const std::string out = answer(req, keepOpen, write);
    if (!keepOpen || !write(out)) return;
  }
}

std::string HostilePortal::answer(const Request& req, bool& keepOpen,
                                  const RawAnswer::Writer& write) {
  Misbehaviour mode;
  {
    std::lock_guard lock(mutex_);
    mode = mode_;
  }
  const std::string action = req.action();
  if (action == "checkin") ++checkinsSeen_;
  if (action == "checkin" && mode.checkinAnswer) {
    RawAnswer raw(write, stopping_);
    mode.checkinAnswer(raw);
    keepOpen = false;
    return "";
  }
  if (action == "command_result" && mode.answerResults) {
    ++resultsAnswered_;
    {
      std::lock_guard lock(mutex_);
      if (results_.size() < 1000) results_.push_back(req.body);
    }
    return httpAnswer(200, "OK", "application/json", R"({"success":true,"data":{}})");
  }
  platform::HttpRequest relayed{req.method, relayTo_ + req.target, {}, std::nullopt};
  for (const char* name : {"X-Agent-Secret", "Content-Type"}) {
    if (const auto value = req.header(name)) relayed.headers.emplace_back(name, *value);
  }
  if (!req.body.empty() || req.method == "POST") relayed.body = req.body;
  const auto r = relay_->send(relayed);
  if (!r) return httpAnswer(502, "Bad Gateway", "text/plain", r.error().message());
  const std::string reason =
      r->statusText.substr(std::min(r->statusText.size(), r->statusText.find(' ') + 1));
  return httpAnswer(r->status, reason, r->header("Content-Type").value_or(""), r->body);
}

}  // namespace kovo::testing
