#include "netdiscovery/wake_on_lan.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "base/json_parse.h"

namespace kovo::netdiscovery {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

constexpr MacBytes kMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(ParseMacBytesTest, EveryUsualNotationGivesTheSameBytes) {
  const char* forms[] = {
      "00:11:22:33:44:55", "00-11-22-33-44-55",        "0011.2233.4455",    "001122334455",
      "00 11 22 33 44 55", " \t00:11:22:33:44:55\r\n", "00:11-22:33-44:55", "0011.2233-44:55",
      "00.11.22.33.44.55", "0 0 1 1 2 2 3 3 4 4 5 5",
  };
  for (const char* text : forms) {
    const auto mac = parseMACBytes(text);
    ASSERT_TRUE(mac) << text << ": " << mac.error().message();
    EXPECT_EQ(*mac, kMac) << text;
  }
  EXPECT_EQ(parseMACBytes("aA:Bb:cC:dD:eE:fF"), (MacBytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(parseMACBytes("FFFF.FFFF.0001"), (MacBytes{0xff, 0xff, 0xff, 0xff, 0x00, 0x01}));
}

TEST(ParseMacBytesTest, RefusalsQuoteTheTrimmedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"00:11:22:33:44", R"(invalid MAC "00:11:22:33:44")"},
      {"  00:11:22:33:44  ", R"(invalid MAC "00:11:22:33:44")"},
      {"00:11:22:33:44:55:66:77", R"(invalid MAC "00:11:22:33:44:55:66:77")"},
      {"00-11-22-33-44-55-66-77", R"(invalid MAC "00-11-22-33-44-55-66-77")"},
      {"0011.2233.4455.6677", R"(invalid MAC "0011.2233.4455.6677")"},
      {"0011223344556677", R"(invalid MAC "0011223344556677")"},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01",
       R"(invalid MAC "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01")"},
      {"0:11:22:33:44:55", R"(invalid MAC "0:11:22:33:44:55")"},
      {"00:11:22:33:44:5g", R"(invalid MAC "00:11:22:33:44:5g")"},
      {"0x11:22:33:44:55:66", R"(invalid MAC "0x11:22:33:44:55:66")"},
      {"00_11_22_33_44_55", R"(invalid MAC "00_11_22_33_44_55")"},
      {"00\t11:22:33:44:55", R"(invalid MAC "00\t11:22:33:44:55")"},
      {"00:11\"22:33:44:55", R"(invalid MAC "00:11\"22:33:44:55")"},
      {"", R"(invalid MAC "")"},
  };
  for (const auto& [text, want] : cases) {
    const auto mac = parseMACBytes(text);
    ASSERT_FALSE(mac) << text;
    EXPECT_EQ(mac.error().message(), want);
  }
}

TEST(MagicPacketTest, SixFfBytesThenTheAddressSixteenTimes) {
  const MagicPacket packet = magicPacket(kMac);
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\x33\x44\x55", 6);
  ASSERT_EQ(want.size(), 102u);
  EXPECT_EQ(std::string(packet.begin(), packet.end()), want);
}

TEST(WakeDestinationTest, TrimmedOrTheLimitedBroadcast) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "255.255.255.255"},
      {" \t ", "255.255.255.255"},
      {"  192.168.1.255 ", "192.168.1.255"},
      {"10.0.0.255", "10.0.0.255"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(wakeDestination(in), want) << in;
}

commands::Outcome wakeWith(const std::string& payload) {
  portal::Config config;
  const portal::Command command{7, "wake_on_lan", payload, ""};
  return doWakeOnLAN(commands::CommandContext{config, command});
}

TEST(DoWakeOnLanTest, PayloadAndAddressFailures) {
  const auto notJson = wakeWith("{mac");
  ASSERT_TRUE(notJson.error);
  EXPECT_EQ(notJson.error->message(), "bad payload: " + parseJson("{mac").error().message());
  EXPECT_EQ(notJson.exitCode, -1);

  for (const char* payload : {"", "[\"00:11:22:33:44:55\"]", R"({"mac":5})",
                              R"({"mac":"00:11:22:33:44:55","broadcast":["x"]})"}) {
    const auto outcome = wakeWith(payload);
    ASSERT_TRUE(outcome.error) << payload;
    EXPECT_TRUE(outcome.error->message().starts_with("bad payload: ")) << outcome.error->message();
    EXPECT_EQ(outcome.exitCode, -1) << payload;
  }

  const auto fiveGroups = wakeWith(R"({"mac":"00:11:22:33:44","broadcast":"127.0.0.1"})");
  ASSERT_TRUE(fiveGroups.error);
  EXPECT_EQ(fiveGroups.error->message(), R"(invalid MAC "00:11:22:33:44")");
  EXPECT_EQ(fiveGroups.exitCode, 1);
  EXPECT_EQ(fiveGroups.output, "");

  const auto none = wakeWith("null");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message(), R"(invalid MAC "")");
  EXPECT_EQ(none.exitCode, 1);
}

TEST(DoWakeOnLanTest, AnUnresolvableDestinationSendsNothing) {
  // A label over 63 characters fails inside the resolver before any query
  // leaves the machine.
  const std::string host = std::string(70, 'x') + ".invalid";
  const auto outcome = wakeWith(R"({"mac":"00:11:22:33:44:55","broadcast":")" + host + "\"}");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, "");
  // The error of the last attempt, the one to port 7.
  EXPECT_TRUE(outcome.error->message().starts_with("resolve " + host + ":7: "))
      << outcome.error->message();
}

// Receivers on 127.0.0.1 ports 9 and 7, where the handler sends.
class WakeReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::uint16_t port : {9, 7}) {
      auto socket = std::make_unique<udp::socket>(io_);
      std::error_code ec;
      // Another run of this test may hold the port for a moment.
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (socket->is_open()) socket->close(ec);
        socket->open(udp::v4(), ec);
        if (!ec) socket->bind({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
        if (ec != asio::error::address_in_use) break;
        std::this_thread::sleep_for(100ms);
      }
      if (ec == asio::error::access_denied) {
        GTEST_SKIP() << "binding UDP port " << port << " on 127.0.0.1 is not allowed here ("
                     << ec.message() << "); the test needs root or a low-port grant";
      }
      ASSERT_FALSE(ec) << "bind 127.0.0.1:" << port << ": " << ec.message();
      receivers_.push_back(std::move(socket));
    }
  }

  // The next datagram on the socket, or nothing within the time limit.
  std::optional<std::string> receive(udp::socket& socket) {
    std::string buffer(2048, '\0');
    std::optional<std::error_code> done;
    std::size_t length = 0;
    socket.async_receive(asio::buffer(buffer), [&](const std::error_code& ec, std::size_t n) {
      done = ec;
      length = n;
    });
    io_.restart();
    io_.run_for(5s);
    if (!done) {
      socket.cancel();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (*done) return std::nullopt;
    return buffer.substr(0, length);
  }

  bool pending(udp::socket& socket) {
    std::error_code ec;
    return socket.available(ec) > 0;
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<udp::socket>> receivers_;  // port 9, port 7
};

TEST_F(WakeReceiverTest, OneMagicPacketToEachPortAndTheOutputNamesMacAndAddress) {
  const auto outcome = wakeWith(R"({"mac":"00-11-22-aA-Bb-cc","broadcast":"  127.0.0.1  "})");
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "magic packet sent to 00-11-22-aA-Bb-cc via 127.0.0.1");

  const MagicPacket packet = magicPacket({0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc});
  const std::string want(packet.begin(), packet.end());
  for (std::size_t i = 0; i < receivers_.size(); ++i) {
    const auto got = receive(*receivers_[i]);
    ASSERT_TRUE(got) << "nothing arrived on port " << (i == 0 ? 9 : 7);
    EXPECT_EQ(*got, want);
    EXPECT_FALSE(pending(*receivers_[i])) << "the packet is sent once per port";
  }
}

}  // namespace
}  // namespace kovo::netdiscovery
