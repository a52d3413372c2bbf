// The development portal and the vendor stand-ins of netdevice_fakes.h on
// loopback, an enrolled configuration, and network_devices_poll run with a
// short request limit (15 seconds in the agent) against a worklist of the
// test's making.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>

#include "devportal.h"
#include "fake_tools.h"
#include "netdevice_fakes.h"
#include "netdevices/poll.h"
#include "portal/identity.h"

namespace kovo::netdevices {

inline constexpr const char* kFortiToken = "fgt-7b1c2e9a0f";
inline constexpr const char* kMerakiKey = "mk-4f1d8e0c93a2";
inline constexpr const char* kMerakiOrg = "549236";
inline constexpr const char* kPanKey = "LUFRPT1+pan/key&x==";  // query-encoding matters

inline std::uint16_t closedTcpPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

class NetDevicePollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
    settings_.requestTimeout = std::chrono::milliseconds(5'000);
  }

  static nlohmann::json device(std::int64_t id, const std::string& vendor, int port,
                               const std::string& token, int verify = 0,
                               const std::string& host = "127.0.0.1") {
    return {{"id", id},
            {"name", vendor + " " + std::to_string(id)},
            {"vendor", vendor},
            {"host", host},
            {"port", port},
            {"username", "ro-user"},
            {"password", "pw-unused-9c1"},
            {"api_token", token},
            {"verify_tls", verify}};
  }

  commands::Outcome poll(const nlohmann::json& devices) {
    portal_.clearRequestLog();
    portal_.setFetchData("network_devices_for_agent", nlohmann::json{{"devices", devices}});
    command_ = portal::Command{77, "network_devices_poll", "", ""};
    outcome_ = doNetworkDevicesPoll(commands::CommandContext{config_, command_}, settings_);
    return outcome_;
  }

  // The samples of the last report; the test fails without exactly one report.
  std::vector<nlohmann::json> samples() const {
    const auto reports = portal_.reports("network_device_report");
    if (reports.empty()) {
      ADD_FAILURE() << "no report";
      return {};
    }
    const auto doc = nlohmann::json::parse(reports.back().body);
    EXPECT_EQ(doc.size(), 1u) << reports.back().body;
    return doc.at("samples").get<std::vector<nlohmann::json>>();
  }

  // One sample, polled alone.
  nlohmann::json pollOne(const nlohmann::json& entry) {
    const auto out = poll(nlohmann::json::array({entry}));
    EXPECT_FALSE(out.error) << out.error->message();
    const auto got = samples();
    return got.empty() ? nlohmann::json() : got.back();
  }

  // Key by key, so a failure names the key.
  static void expectSample(const nlohmann::json& got, const nlohmann::json& want) {
    for (const auto& [key, value] : want.items())
      EXPECT_EQ(got.value(key, nlohmann::json()), value) << key;
    for (const auto& [key, value] : got.items())
      EXPECT_TRUE(want.contains(key)) << "unexpected " << key;
  }

  // Everything the command left for others to see.
  std::string everythingShown() const {
    std::string all = outcome_.output + (outcome_.error ? outcome_.error->message() : "");
    for (const auto& r : portal_.reports("network_device_report")) all += r.body;
    for (const auto& e : portal_.requestLog()) {
      all += e.query + e.body;
      for (const auto& [name, value] : e.headers) all += name + value;
    }
    return all;
  }

  kovo::testing::TempDir state_, tls_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
  commands::Outcome outcome_;
  PollSettings settings_;
};

}  // namespace kovo::netdevices
