#include "snmp/transport.h"

#include <asio.hpp>

namespace kovo::snmp {

using asio::ip::udp;

struct UdpTransport::Impl {
  asio::io_context io;
  udp::socket socket{io};
  std::string peer;
  std::string buffer = std::string(kMaxDatagram, '\0');
};

UdpTransport::UdpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpTransport::~UdpTransport() = default;

Result<std::unique_ptr<UdpTransport>> UdpTransport::open(const std::string& host, std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->peer = host + ":" + std::to_string(port);
  std::error_code ec;
  udp::resolver resolver(impl->io);
  const auto found = resolver.resolve(host, std::to_string(port), udp::resolver::numeric_service, ec);
  if (ec || found.empty()) return fail("resolve " + host + ": " + (ec ? ec.message() : "no address"));
  const udp::endpoint endpoint = *found.begin();
  impl->socket.open(endpoint.protocol(), ec);
  if (!ec) impl->socket.connect(endpoint, ec);
  if (ec) return fail("connect " + impl->peer + ": " + ec.message());
  return std::unique_ptr<UdpTransport>(new UdpTransport(std::move(impl)));
}

Status UdpTransport::send(std::string_view datagram) {
  std::error_code ec;
  impl_->socket.send(asio::buffer(datagram.data(), datagram.size()), 0, ec);
  if (ec) return fail("send to " + impl_->peer + ": " + ec.message());
  return {};
}

Result<std::optional<std::string>> UdpTransport::receive(Clock::time_point deadline) {
  std::optional<std::error_code> done;
  std::size_t length = 0;
  impl_->socket.async_receive(asio::buffer(impl_->buffer), [&](const std::error_code& ec, std::size_t n) {
    done = ec;
    length = n;
  });
  impl_->io.restart();
  impl_->io.run_until(deadline);
  if (!done) {
    // Cancel and let the handler run, so nothing refers to this frame after.
    std::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->io.restart();
    impl_->io.run();
    if (!done || *done == asio::error::operation_aborted) return std::optional<std::string>();
  }
  if (*done) return fail("receive from " + impl_->peer + ": " + done->message());
  return std::optional<std::string>(impl_->buffer.substr(0, length));
}

std::string UdpTransport::peer() const { return impl_->peer; }

}  // namespace kovo::snmp
