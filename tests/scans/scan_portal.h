// The scans' upload tests: a development portal on loopback, an agent
// enrolled with it, and tool stand-ins alone on PATH.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/dispatch.h"
#include "devportal.h"
#include "fake_tools.h"
#include "portal/identity.h"

namespace kovo::scans::testing {

class ScanPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
  }

  commands::Outcome run(const commands::Handler& handler, std::string type,
                        std::string payload = "") {
    command_ = portal::Command{commandId_, std::move(type), std::move(payload), ""};
    return handler(commands::CommandContext{config_, command_});
  }

  std::int64_t commandId_ = 7;
  kovo::testing::FakeTools tools_{kovo::testing::FakeTools::PathMode::kOnly};
  kovo::testing::TempDir state_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
};

}  // namespace kovo::scans::testing
