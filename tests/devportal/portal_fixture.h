// An in-process portal on an ephemeral loopback port, and an httplib client
// that talks to it the way the agent does.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "devportal.h"
#include "fake_tools.h"

namespace kovo::devportal::testing {

struct Credentials {
  std::string agentKey;
  std::string agentSecret;
  std::string signingKey;
};

// The answer to one request: status, raw body and the body parsed (null
// when it is not JSON).
struct Answer {
  int status = 0;
  std::string body;
  nlohmann::json doc;
};

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override { startPortal(Options{}); }
  void TearDown() override { portal_->stop(); }

  // Replaces the running portal with one on the same state folder.
  void startPortal(Options options);

  std::string url(const std::string& file, const std::string& action,
                  const std::string& agentKey = "") const;
  Answer send(const std::string& method, const std::string& file, const std::string& action,
              const Credentials& who, const std::string& body = "");
  Answer sendAs(const std::string& method, const std::string& file, const std::string& action,
                const std::string& agentKey, const std::optional<std::string>& secret,
                const std::string& body = "");
  Answer enroll(const std::string& token);
  Credentials enrollNew();

  kovo::testing::TempDir dir_;
  std::unique_ptr<DevPortal> portal_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace kovo::devportal::testing
