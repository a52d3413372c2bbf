#include "netdiscovery/probe.h"

#include <gtest/gtest.h>

#include <asio.hpp>

namespace kovo::netdiscovery {
namespace {

using asio::ip::tcp;

// A listener on 127.0.0.1; the kernel completes connections to it whether
// or not anyone accepts.
struct Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// A port on 127.0.0.1 that nothing listens on (taken, then released).
std::uint16_t closedPort() {
  Listener l;
  const auto port = l.port();
  l.acceptor.close();
  return port;
}

TEST(ProbeTest, AHostIsLiveWhenAPortAcceptsOrRefuses) {
  Listener open;
  const std::uint16_t closed = closedPort();
  ProbeSettings settings;
  settings.livenessPorts = {closed, open.port()};
  // 127.0.0.1 accepts on the second port, 127.0.0.2 refuses on the first;
  // text that is no address is skipped.
  const auto live = sweep({"127.0.0.1", "not-an-address", "127.0.0.2"}, settings);
  EXPECT_EQ(std::set<std::string>(live.begin(), live.end()), (std::set<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_TRUE(sweep({}, settings).empty());

  // More hosts than workers: every one is still probed.
  settings.sweepWorkers = 3;
  std::vector<std::string> many;
  for (int i = 1; i <= 40; ++i) many.push_back("127.0.1." + std::to_string(i));
  EXPECT_EQ(sweep(many, settings).size(), 40u);
}

TEST(ProbeTest, PortScanListsOnlyAcceptingPortsAscending) {
  Listener a, b;
  const std::uint16_t closed = closedPort();
  ProbeSettings settings;
  settings.scanPorts = {std::max(a.port(), b.port()), closed, std::min(a.port(), b.port())};
  const auto ports = scanPorts("127.0.0.1", settings);
  EXPECT_EQ(ports, (std::vector<int>{std::min(a.port(), b.port()), std::max(a.port(), b.port())}));
  EXPECT_TRUE(scanPorts("127.0.0.1", ProbeSettings{.scanPorts = {closed}}).empty());
  EXPECT_TRUE(scanPorts("no address", settings).empty());
}

}  // namespace
}  // namespace kovo::netdiscovery
