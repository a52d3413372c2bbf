// Stand-ins for the network-device APIs that network_devices_poll reads,
// over HTTPS on loopback with the development portal's certificate
// (tls_files.h): a FortiGate (FortiOS REST monitor API, bearer token), the
// Meraki Dashboard API (API key header, one organisation) and a PAN-OS
// firewall (XML API, key in the query). Each records every request and
// answers what the agent reads; setAnswer replaces one answer (a status, a
// slow or huge body). Used by the tests and by `kovo-devportal
// serve-netdevice` for trying a poll by hand. Safe to use from any thread.
//
// More vendors: a subclass of NetDeviceFake and a demo maker in a file of
// their own, listed in netDeviceDemoMakers (cli.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::devportal {

struct NetDeviceRequest {
  std::string method;
  std::string path;                            // decoded, without the query
  std::string target;                          // as sent: path and query
  std::map<std::string, std::string> params;   // the query, decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct NetDeviceAnswer {
  int status = 200;
  std::string body;
  int delayMs = 0;       // wait before answering
  std::string location;  // a Location header, when not empty
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further headers (Set-Cookie, ...)
};

class NetDeviceFake {
 public:
  // address: the loopback address to listen on.
  explicit NetDeviceFake(std::filesystem::path stateDir, std::string address = "127.0.0.1");
  virtual ~NetDeviceFake();
  NetDeviceFake(const NetDeviceFake&) = delete;
  NetDeviceFake& operator=(const NetDeviceFake&) = delete;

  [[nodiscard]] Status start();  // an ephemeral port
  void stop();                   // idempotent; subclasses call it in their destructor

  int port() const;
  const std::string& address() const;
  std::filesystem::path caCertPath() const;

  // Answers "METHOD path" (path without the query) so from now on.
  void setAnswer(const std::string& method, const std::string& path, NetDeviceAnswer answer);
  void clearAnswers();
  std::vector<NetDeviceRequest> requests() const;
  std::vector<std::string> requestLines() const;  // "METHOD path" in order
  void clearRequests();

 protected:
  virtual NetDeviceAnswer route(const NetDeviceRequest& request) = 0;
  mutable std::mutex mu_;  // guards the subclasses' data too

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// GET /api/v2/monitor/{system/resource/usage, system/status,
// system/interface, vpn/ipsec}: the answer set for each path; 401 without
// "Authorization: Bearer <token>", 404 for other paths.
class FakeFortiGate : public NetDeviceFake {
 public:
  FakeFortiGate(std::filesystem::path stateDir, std::string token);
  ~FakeFortiGate() override;
  // path after /api/v2/monitor, e.g. "/system/status"
  void setMonitor(const std::string& path, nlohmann::json answer);

 protected:
  NetDeviceAnswer route(const NetDeviceRequest& request) override;

 private:
  std::string token_;
  std::map<std::string, nlohmann::json> answers_;
};

// GET /api/v1/organizations/<org>/{devices/statuses, uplinks/statuses,
// clients/overview}; 401 without the X-Cisco-Meraki-API-Key, 404 for
// another organisation.
class FakeMeraki : public NetDeviceFake {
 public:
  FakeMeraki(std::filesystem::path stateDir, std::string apiKey, std::string org,
             std::string address = "127.0.0.1");
  ~FakeMeraki() override;
  // path after the organisation, e.g. "/devices/statuses"
  void setOrgAnswer(const std::string& path, nlohmann::json answer);
  std::string baseUrl() const;  // https://<address>:<port>/api/v1

 protected:
  NetDeviceAnswer route(const NetDeviceRequest& request) override;

 private:
  std::string apiKey_, org_;
  std::map<std::string, nlohmann::json> answers_;
};

// GET /api/?type=op&cmd=<xml>&key=<key>: the answer set for the command;
// a wrong key gets PAN-OS's 403 error document, an unknown command an
// error document with status 200.
class FakePanOs : public NetDeviceFake {
 public:
  FakePanOs(std::filesystem::path stateDir, std::string key);
  ~FakePanOs() override;
  void setCommand(const std::string& cmd, std::string xml);

 protected:
  NetDeviceAnswer route(const NetDeviceRequest& request) override;

 private:
  std::string key_;
  std::map<std::string, std::string> commands_;
};

// A stand-in with answers to show, and the worklist entry that points the
// agent at it (made once it listens).
struct NetDeviceDemo {
  std::unique_ptr<NetDeviceFake> fake;
  std::function<nlohmann::json()> entry;
  std::function<std::string()> note;  // printed with the entry, when set
};

using NetDeviceDemoMaker = std::function<std::optional<NetDeviceDemo>(
    std::string_view vendor, const std::filesystem::path& stateDir)>;

// fortinet, cisco_meraki (also "meraki") and paloalto; nothing for others.
std::optional<NetDeviceDemo> firewallDemo(std::string_view vendor,
                                          const std::filesystem::path& stateDir);

}  // namespace kovo::devportal
