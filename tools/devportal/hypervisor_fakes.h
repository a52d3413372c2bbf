// Stand-ins for the hypervisor APIs that vmware_poll reads, over HTTPS on
// loopback with the development portal's certificate (tls_files.h): the
// Proxmox VE API (API token in the Authorization header) and the vSphere
// Automation REST API (a session from Basic credentials, then the session
// header), each with the answers the agent reads and nothing more. Used by
// the tests and by `kovo-devportal serve-hypervisor` for trying a poll by
// hand. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kovo::devportal {

struct HypervisorRequest {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HypervisorAnswer {
  int status = 200;
  std::string body;
  int delayMs = 0;       // wait before answering
  std::string location;  // a Location header, when not empty
};

class HypervisorFake {
 public:
  explicit HypervisorFake(std::filesystem::path stateDir);
  virtual ~HypervisorFake();
  HypervisorFake(const HypervisorFake&) = delete;
  HypervisorFake& operator=(const HypervisorFake&) = delete;

  [[nodiscard]] Status start();  // 127.0.0.1, an ephemeral port
  void stop();                   // idempotent; subclasses call it in their destructor

  int port() const;
  std::filesystem::path caCertPath() const;

  // Answers "METHOD path" so from now on, in place of the API's own answer.
  void setAnswer(const std::string& method, const std::string& path, HypervisorAnswer answer);
  std::vector<HypervisorRequest> requests() const;
  // "METHOD path" of each request in order.
  std::vector<std::string> requestLines() const;

 protected:
  virtual HypervisorAnswer route(const HypervisorRequest& request) = 0;
  mutable std::mutex mu_;  // guards the subclasses' data too

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// GET /api2/json/cluster/resources and /api2/json/nodes/<node>/<type>/<vmid>/snapshot.
// A request without "PVEAPIToken=<tokenId>=<secret>" is answered 401.
class FakeProxmoxApi : public HypervisorFake {
 public:
  FakeProxmoxApi(std::filesystem::path stateDir, std::string tokenId, std::string secret);
  ~FakeProxmoxApi() override;

  void setResources(nlohmann::json list);
  void setSnapshots(const std::string& node, const std::string& type, std::int64_t vmid,
                    nlohmann::json list);

 protected:
  HypervisorAnswer route(const HypervisorRequest& request) override;

 private:
  std::string authorization_;
  nlohmann::json resources_ = nlohmann::json::array();
  std::map<std::string, nlohmann::json> snapshots_;  // path -> list
};

// vCenter 7.0 Update 2 and later (kNewer): POST /api/session answers the
// session as a bare JSON string, lists under /api/vcenter/... are bare lists
// and a machine's disks an object. Older vCenter (kOlder): POST
// /rest/com/vmware/cis/session answers {"value": id}, lists and details are
// wrapped in {"value": ...} and disks a list of {"key","value"}; /api/...
// is 404 there. Wrong Basic credentials: 401; a request without a live
// session: 401. DELETE /api/session ends the session (kNewer).
class FakeVSphereApi : public HypervisorFake {
 public:
  enum class Generation { kNewer, kOlder };
  FakeVSphereApi(std::filesystem::path stateDir, std::string user, std::string password,
                 Generation generation);
  ~FakeVSphereApi() override;

  // Entries as the newer API lists them; the older one is given the same.
  void setHosts(nlohmann::json list);
  void setVms(nlohmann::json list);
  void setDatastores(nlohmann::json list);
  // The disks of a machine: capacities in bytes.
  void setDisks(const std::string& vmId, std::vector<std::int64_t> capacities);

  std::string sessionId() const;
  bool sessionEnded() const;

 protected:
  HypervisorAnswer route(const HypervisorRequest& request) override;

 private:
  std::string basic_;
  Generation generation_;
  std::string session_ = "7d3e9c52a1f04e0bb2c4d98e66f1a0c3";
  bool ended_ = false;
  nlohmann::json hosts_ = nlohmann::json::array(), vms_ = nlohmann::json::array(),
                 datastores_ = nlohmann::json::array();
  std::map<std::string, std::vector<std::int64_t>> disks_;
};

}  // namespace kovo::devportal
