#include "netdiscovery/probe.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <asio.hpp>

namespace kovo::netdiscovery {

namespace {

using asio::ip::tcp;

enum class Attempt { kConnected, kRefused, kNoAnswer };

// One connection attempt; done runs exactly once, on the loop's thread.
void attempt(asio::io_context& io, const tcp::endpoint& target, std::chrono::milliseconds timeout,
             std::function<void(Attempt)> done) {
  auto socket = std::make_shared<tcp::socket>(io);
  auto timer = std::make_shared<asio::steady_timer>(io, timeout);
  timer->async_wait([socket](const std::error_code& ec) {
    if (ec) return;  // cancelled: the connect ended first
    std::error_code ignored;
    socket->close(ignored);
  });
  socket->async_connect(target, [socket, timer, done = std::move(done)](const std::error_code& ec) {
    timer->cancel();
    std::error_code ignored;
    socket->close(ignored);
    if (!ec) return done(Attempt::kConnected);
    const bool refused = ec == asio::error::connection_refused || ec.message().find("refused") != std::string::npos;
    done(refused ? Attempt::kRefused : Attempt::kNoAnswer);
  });
}

std::optional<asio::ip::address> addressOf(const std::string& text) {
  std::error_code ec;
  auto address = asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace

std::vector<std::string> sweep(const std::vector<std::string>& addresses, const ProbeSettings& settings) {
  asio::io_context io;
  std::vector<std::string> live;
  std::size_t next = 0;
  std::size_t active = 0;
  const std::size_t workers = std::max<std::size_t>(settings.sweepWorkers, 1);

  std::function<void()> fill;
  std::function<void(std::size_t, asio::ip::address, std::size_t)> tryPort =
      [&](std::size_t host, asio::ip::address address, std::size_t portIndex) {
        if (portIndex >= settings.livenessPorts.size()) {
          --active;
          return fill();
        }
        attempt(io, tcp::endpoint(address, settings.livenessPorts[portIndex]), settings.livenessTimeout,
                [&, host, address, portIndex](Attempt a) {
                  if (a == Attempt::kNoAnswer) return tryPort(host, address, portIndex + 1);
                  live.push_back(addresses[host]);
                  --active;
                  fill();
                });
      };
  fill = [&] {
    while (active < workers && next < addresses.size()) {
      const std::size_t host = next++;
      const auto address = addressOf(addresses[host]);
      if (!address) continue;
      ++active;
      tryPort(host, *address, 0);
    }
  };
  fill();
  io.run();
  return live;
}

std::vector<int> scanPorts(const std::string& address, const ProbeSettings& settings) {
  std::vector<int> open;
  const auto target = addressOf(address);
  if (!target) return open;
  asio::io_context io;
  for (const std::uint16_t port : settings.scanPorts) {
    attempt(io, tcp::endpoint(*target, port), settings.portTimeout, [&open, port](Attempt a) {
      if (a == Attempt::kConnected) open.push_back(port);
    });
  }
  io.run();
  std::sort(open.begin(), open.end());
  return open;
}

}  // namespace kovo::netdiscovery
