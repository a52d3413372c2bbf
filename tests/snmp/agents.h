// SNMP peers for the session tests: net-snmp's snmpd started on a loopback
// port with a configuration of the test's own (native build only), and a
// small in-process responder that answers each request with whatever the
// test scripts, for the answers no real agent sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_tools.h"
#include "platform/child_process.h"

namespace kovo::snmp::testing {

// A free UDP port on 127.0.0.1 (taken from the system, then released).
std::uint16_t freeUdpPort();

// The v3 users (one per protocol pair) the session tests log in as.
extern const std::vector<std::string> kTestUsers;

// Set by a native test that started snmpd with kTestUsers for the Windows
// test binary under wine: the port of that agent.
inline constexpr const char* kExternalSnmpdPort = "KOVO_TEST_SNMPD_PORT";

class Snmpd {
 public:
  // Whether this machine has snmpd (not under wine, not on Windows), or
  // "external" when kExternalSnmpdPort names one started for this process.
  static std::string executable();

  // Starts snmpd with the lines added to a base configuration (listening on
  // 127.0.0.1 at port(), community "public", sysName "test-switch") and
  // waits until it answers.
  explicit Snmpd(const std::vector<std::string>& extraLines = {});
  ~Snmpd();

  bool running() const { return child_ != nullptr || external_; }
  std::uint16_t port() const { return port_; }
  const std::string& log() const { return log_; }

 private:
  kovo::testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<platform::ChildProcess> child_;
  bool external_ = false;
  std::string log_;
};

// Answers every datagram it receives with the replies reply() returns for
// it (zero or more datagrams, sent in order).
class ScriptedAgent {
 public:
  using Reply = std::function<std::vector<std::string>(const std::string& request, int index)>;
  explicit ScriptedAgent(Reply reply);
  ~ScriptedAgent();

  std::uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::jthread thread_;
};

}  // namespace kovo::snmp::testing
