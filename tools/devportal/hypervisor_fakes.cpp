#include "hypervisor_fakes.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/text.h"
#include "tls_files.h"

namespace kovo::devportal {

namespace {

using nlohmann::json;

HypervisorAnswer jsonAnswer(int status, const json& body) { return {status, body.dump(), 0}; }

}  // namespace

struct HypervisorFake::Impl {
  std::filesystem::path stateDir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::vector<HypervisorRequest> log;
  std::map<std::string, HypervisorAnswer> overrides;
};

HypervisorFake::HypervisorFake(std::filesystem::path stateDir) : impl_(std::make_unique<Impl>()) {
  impl_->stateDir = std::move(stateDir);
}

HypervisorFake::~HypervisorFake() { stop(); }

Status HypervisorFake::start() {
  Impl& p = *impl_;
  if (p.server) return fail("already started");
  auto tls = ensureTlsFiles(p.stateDir);
  if (!tls) return fail(wrap("tls setup", tls.error()));
  p.server = std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str());
  if (!p.server->is_valid()) return fail("tls server could not load " + tls->serverCert.string());
  p.server->set_keep_alive_timeout(1);
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    HypervisorRequest r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) r.headers[toLowerAscii(name)] = value;
    HypervisorAnswer answer;
    bool overridden = false;
    {
      std::lock_guard lock(mu_);
      impl_->log.push_back(r);
      if (auto it = impl_->overrides.find(r.method + " " + r.path); it != impl_->overrides.end()) {
        answer = it->second;
        overridden = true;
      }
    }
    if (!overridden) answer = route(r);
    if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  };
  const std::string any = "(/.*)";
  p.server->Get(any, handler);
  p.server->Post(any, handler);
  p.server->Delete(any, handler);
  p.port = p.server->bind_to_any_port("127.0.0.1");
  if (p.port <= 0) {
    p.server.reset();
    return fail("could not listen on 127.0.0.1");
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  p.thread = std::thread([server = p.server.get(), finished] {
    server->listen_after_bind();
    *finished = true;
  });
  while (!p.server->is_running() && !*finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*finished) {
    p.thread.join();
    p.server.reset();
    return fail("the server stopped at once");
  }
  return {};
}

void HypervisorFake::stop() {
  Impl& p = *impl_;
  if (!p.server) return;
  p.server->stop();
  if (p.thread.joinable()) p.thread.join();
  p.server.reset();
}

int HypervisorFake::port() const { return impl_->port; }
std::filesystem::path HypervisorFake::caCertPath() const { return impl_->stateDir / "ca.pem"; }

void HypervisorFake::setAnswer(const std::string& method, const std::string& path,
                               HypervisorAnswer answer) {
  std::lock_guard lock(mu_);
  impl_->overrides[method + " " + path] = std::move(answer);
}

std::vector<HypervisorRequest> HypervisorFake::requests() const {
  std::lock_guard lock(mu_);
  return impl_->log;
}

std::vector<std::string> HypervisorFake::requestLines() const {
  std::vector<std::string> lines;
  for (const HypervisorRequest& r : requests()) lines.push_back(r.method + " " + r.path);
  return lines;
}

// --- Proxmox VE ------------------------------------------------------------------

FakeProxmoxApi::FakeProxmoxApi(std::filesystem::path stateDir, std::string tokenId,
                               std::string secret)
    : HypervisorFake(std::move(stateDir)),
      authorization_("PVEAPIToken=" + tokenId + "=" + secret) {}

FakeProxmoxApi::~FakeProxmoxApi() { stop(); }

void FakeProxmoxApi::setResources(json list) {
  std::lock_guard lock(mu_);
  resources_ = std::move(list);
}

void FakeProxmoxApi::setSnapshots(const std::string& node, const std::string& type,
                                  std::int64_t vmid, json list) {
  std::lock_guard lock(mu_);
  snapshots_["/api2/json/nodes/" + node + "/" + type + "/" + std::to_string(vmid) + "/snapshot"] =
      std::move(list);
}

HypervisorAnswer FakeProxmoxApi::route(const HypervisorRequest& r) {
  const auto auth = r.headers.find("authorization");
  if (auth == r.headers.end() || auth->second != authorization_)
    return jsonAnswer(401, json{{"data", nullptr}});
  if (r.method != "GET") return jsonAnswer(501, json{{"data", nullptr}});
  std::lock_guard lock(mu_);
  if (r.path == "/api2/json/cluster/resources") return jsonAnswer(200, json{{"data", resources_}});
  if (auto it = snapshots_.find(r.path); it != snapshots_.end())
    return jsonAnswer(200, json{{"data", it->second}});
  return jsonAnswer(500, json{{"data", nullptr}, {"message", "no such guest"}});
}

// --- vSphere -------------------------------------------------------------------------

FakeVSphereApi::FakeVSphereApi(std::filesystem::path stateDir, std::string user,
                               std::string password, Generation generation)
    : HypervisorFake(std::move(stateDir)),
      basic_("Basic " + base64::encode(user + ":" + password)),
      generation_(generation) {}

FakeVSphereApi::~FakeVSphereApi() { stop(); }

void FakeVSphereApi::setHosts(json list) {
  std::lock_guard lock(mu_);
  hosts_ = std::move(list);
}
void FakeVSphereApi::setVms(json list) {
  std::lock_guard lock(mu_);
  vms_ = std::move(list);
}
void FakeVSphereApi::setDatastores(json list) {
  std::lock_guard lock(mu_);
  datastores_ = std::move(list);
}
void FakeVSphereApi::setDisks(const std::string& vmId, std::vector<std::int64_t> capacities) {
  std::lock_guard lock(mu_);
  disks_[vmId] = std::move(capacities);
}

std::string FakeVSphereApi::sessionId() const {
  std::lock_guard lock(mu_);
  return session_;
}

bool FakeVSphereApi::sessionEnded() const {
  std::lock_guard lock(mu_);
  return ended_;
}

HypervisorAnswer FakeVSphereApi::route(const HypervisorRequest& r) {
  const bool newer = generation_ == Generation::kNewer;
  const std::string root = newer ? "/api" : "/rest";
  const auto unauthenticated = [] {
    return jsonAnswer(401, json{{"error_type", "UNAUTHENTICATED"}, {"messages", json::array()}});
  };
  const auto notFound = [] { return jsonAnswer(404, json{{"error_type", "NOT_FOUND"}}); };
  const auto wrap = [&](json v) { return newer ? v : json{{"value", std::move(v)}}; };

  std::lock_guard lock(mu_);
  const std::string sessionPath = newer ? "/api/session" : "/rest/com/vmware/cis/session";
  if (r.method == "POST" && r.path == sessionPath) {
    const auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != basic_) return unauthenticated();
    ended_ = false;
    return newer ? jsonAnswer(201, json(session_)) : jsonAnswer(200, json{{"value", session_}});
  }
  if (!r.path.starts_with(root + "/")) return notFound();

  const auto header = r.headers.find("vmware-api-session-id");
  if (header == r.headers.end() || header->second != session_ || ended_) return unauthenticated();
  if (r.method == "DELETE" && newer && r.path == "/api/session") {
    ended_ = true;
    return {204, "", 0};
  }
  if (r.method != "GET") return notFound();
  const std::string vcenter = root + "/vcenter/";
  if (r.path == vcenter + "host") return jsonAnswer(200, wrap(hosts_));
  if (r.path == vcenter + "vm") return jsonAnswer(200, wrap(vms_));
  if (r.path == vcenter + "datastore") return jsonAnswer(200, wrap(datastores_));
  if (r.path.starts_with(vcenter + "vm/")) {
    const std::string id = r.path.substr(vcenter.size() + 3);
    const auto disks = disks_.find(id);
    if (disks == disks_.end()) return notFound();
    json detail = {{"name", id}, {"power_state", "POWERED_ON"}};
    if (newer) {
      json map = json::object();
      for (std::size_t i = 0; i < disks->second.size(); ++i)
        map[std::to_string(2000 + i)] = {{"label", "Hard disk " + std::to_string(i + 1)},
                                         {"capacity", disks->second[i]}};
      detail["disks"] = std::move(map);
    } else {
      json list = json::array();
      for (std::size_t i = 0; i < disks->second.size(); ++i)
        list.push_back(
            {{"key", std::to_string(2000 + i)},
             {"value",
              {{"label", "Hard disk " + std::to_string(i + 1)}, {"capacity", disks->second[i]}}}});
      detail["disks"] = std::move(list);
    }
    return jsonAnswer(200, wrap(std::move(detail)));
  }
  return notFound();
}

}  // namespace kovo::devportal
