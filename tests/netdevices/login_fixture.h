// The login-device poll tests: a development portal on loopback with an
// agent enrolled, the HTTPS stand-ins' certificate folder, and helpers that
// turn worklist entries into what network_devices_poll uploads. Requests
// wait at most a short limit here (15 seconds in the agent).
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "base/json_parse.h"
#include "devportal.h"
#include "fake_tools.h"
#include "netdevices/poll.h"
#include "portal/identity.h"

namespace kovo::netdevices::testing {

inline std::uint16_t closedTcpPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

inline portal::NetworkDevice device(std::int64_t id, std::string vendor, std::int64_t port,
                                    std::string user, std::string password, std::int64_t verify = 0,
                                    std::string host = "127.0.0.1") {
  portal::NetworkDevice d;
  d.ID = id;
  d.Name = vendor + " " + std::to_string(id);
  d.Vendor = std::move(vendor);
  d.Host = std::move(host);
  d.Port = port;
  d.Username = std::move(user);
  d.Password = std::move(password);
  d.VerifyTLS = verify;
  return d;
}

// The worklist entry as the portal hands it out.
inline nlohmann::json worklistEntry(const portal::NetworkDevice& d) {
  return {{"id", d.ID},          {"name", d.Name},         {"vendor", d.Vendor},
          {"host", d.Host},      {"port", d.Port},         {"username", d.Username},
          {"password", d.Password}, {"verify_tls", d.VerifyTLS}, {"poll_interval_sec", 300}};
}

class LoginPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
    settings_.requestTimeout = std::chrono::milliseconds(5'000);
  }

  void assign(const std::vector<portal::NetworkDevice>& devices) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : devices) list.push_back(worklistEntry(d));
    portal_.setFetchData("network_devices_for_agent", {{"devices", list}});
  }

  commands::Outcome run(const commands::Handler& handler, const std::string& type) {
    command_ = portal::Command{commandId_++, type, "", ""};
    return handler(commands::CommandContext{config_, command_});
  }

  // network_devices_poll over these devices; the samples the portal got.
  std::vector<nlohmann::json> pollThroughPortal(const std::vector<portal::NetworkDevice>& devices,
                                                commands::Outcome* outcome = nullptr) {
    assign(devices);
    const commands::Outcome o = run(
        [this](const commands::CommandContext& c) { return doNetworkDevicesPoll(c, settings_); },
        "network_devices_poll");
    if (outcome != nullptr) *outcome = o;
    const auto reports = portal_.reports("network_device_report");
    if (reports.empty()) return {};
    const auto doc = parseJson(reports.back().body);
    if (!doc || !doc->contains("samples")) return {};
    return (*doc)["samples"].get<std::vector<nlohmann::json>>();
  }

  std::int64_t commandId_ = 41;
  kovo::testing::TempDir state_, tls_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
  PollSettings settings_;
};

}  // namespace kovo::netdevices::testing
