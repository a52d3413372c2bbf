#include "netdevice_fakes.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "tls_files.h"

namespace kovo::devportal {

namespace {

using nlohmann::json;

NetDeviceAnswer jsonAnswer(int status, const json& body) { return {status, body.dump()}; }

}  // namespace

struct NetDeviceFake::Impl {
  std::filesystem::path stateDir;
  std::string address;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::vector<NetDeviceRequest> log;
  std::map<std::string, NetDeviceAnswer> overrides;
};

NetDeviceFake::NetDeviceFake(std::filesystem::path stateDir, std::string address)
    : impl_(std::make_unique<Impl>()) {
  impl_->stateDir = std::move(stateDir);
  impl_->address = std::move(address);
}

NetDeviceFake::~NetDeviceFake() { stop(); }

Status NetDeviceFake::start() {
  Impl& p = *impl_;
  if (p.server) return fail("already started");
  auto tls = ensureTlsFiles(p.stateDir);
  if (!tls) return fail(wrap("tls setup", tls.error()));
  p.server = std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str());
  if (!p.server->is_valid()) return fail("tls server could not load " + tls->serverCert.string());
  p.server->set_keep_alive_timeout(1);
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    NetDeviceRequest r{req.method, req.path, req.target, {}, {}, req.body};
    for (const auto& [name, value] : req.params) r.params[name] = value;
    for (const auto& [name, value] : req.headers) r.headers[toLowerAscii(name)] = value;
    NetDeviceAnswer answer;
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
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.body.empty()) res.set_content(answer.body, answer.contentType);
  };
  const std::string any = "(/.*)";
  p.server->Get(any, handler);
  p.server->Post(any, handler);
  p.server->Delete(any, handler);
  p.port = p.server->bind_to_any_port(p.address);
  if (p.port <= 0) {
    p.server.reset();
    return fail("could not listen on " + p.address);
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

void NetDeviceFake::stop() {
  Impl& p = *impl_;
  if (!p.server) return;
  p.server->stop();
  if (p.thread.joinable()) p.thread.join();
  p.server.reset();
}

int NetDeviceFake::port() const { return impl_->port; }
const std::string& NetDeviceFake::address() const { return impl_->address; }
std::filesystem::path NetDeviceFake::caCertPath() const { return impl_->stateDir / "ca.pem"; }

void NetDeviceFake::setAnswer(const std::string& method, const std::string& path,
                              NetDeviceAnswer answer) {
  std::lock_guard lock(mu_);
  impl_->overrides[method + " " + path] = std::move(answer);
}

void NetDeviceFake::clearAnswers() {
  std::lock_guard lock(mu_);
  impl_->overrides.clear();
}

std::vector<NetDeviceRequest> NetDeviceFake::requests() const {
  std::lock_guard lock(mu_);
  return impl_->log;
}

std::vector<std::string> NetDeviceFake::requestLines() const {
  std::vector<std::string> lines;
  for (const NetDeviceRequest& r : requests()) lines.push_back(r.method + " " + r.path);
  return lines;
}

void NetDeviceFake::clearRequests() {
  std::lock_guard lock(mu_);
  impl_->log.clear();
}

// --- FortiGate ---------------------------------------------------------------------

FakeFortiGate::FakeFortiGate(std::filesystem::path stateDir, std::string token)
    : NetDeviceFake(std::move(stateDir)), token_(std::move(token)) {}

FakeFortiGate::~FakeFortiGate() { stop(); }

void FakeFortiGate::setMonitor(const std::string& path, json answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

NetDeviceAnswer FakeFortiGate::route(const NetDeviceRequest& r) {
  const auto auth = r.headers.find("authorization");
  if (auth == r.headers.end() || auth->second != "Bearer " + token_)
    return jsonAnswer(401, json{{"http_status", 401}, {"status", "error"}});
  constexpr std::string_view kPrefix = "/api/v2/monitor";
  std::lock_guard lock(mu_);
  if (r.method == "GET" && r.path.starts_with(kPrefix)) {
    if (auto it = answers_.find(r.path.substr(kPrefix.size())); it != answers_.end())
      return jsonAnswer(200, it->second);
  }
  return jsonAnswer(404, json{{"http_status", 404}, {"status", "error"}});
}

// --- Meraki ------------------------------------------------------------------------

FakeMeraki::FakeMeraki(std::filesystem::path stateDir, std::string apiKey, std::string org,
                       std::string address)
    : NetDeviceFake(std::move(stateDir), std::move(address)),
      apiKey_(std::move(apiKey)),
      org_(std::move(org)) {}

FakeMeraki::~FakeMeraki() { stop(); }

void FakeMeraki::setOrgAnswer(const std::string& path, json answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

std::string FakeMeraki::baseUrl() const {
  return "https://" + address() + ":" + std::to_string(port()) + "/api/v1";
}

NetDeviceAnswer FakeMeraki::route(const NetDeviceRequest& r) {
  const auto key = r.headers.find("x-cisco-meraki-api-key");
  if (key == r.headers.end() || key->second != apiKey_)
    return jsonAnswer(401, json{{"errors", json::array({"Invalid API key"})}});
  const std::string prefix = "/api/v1/organizations/" + org_;
  std::lock_guard lock(mu_);
  if (r.method == "GET" && r.path.starts_with(prefix + "/")) {
    if (auto it = answers_.find(r.path.substr(prefix.size())); it != answers_.end())
      return jsonAnswer(200, it->second);
  }
  return jsonAnswer(404, json{{"errors", json::array({"Not found"})}});
}

// --- PAN-OS ------------------------------------------------------------------------

FakePanOs::FakePanOs(std::filesystem::path stateDir, std::string key)
    : NetDeviceFake(std::move(stateDir)), key_(std::move(key)) {}

FakePanOs::~FakePanOs() { stop(); }

void FakePanOs::setCommand(const std::string& cmd, std::string xml) {
  std::lock_guard lock(mu_);
  commands_[cmd] = std::move(xml);
}

NetDeviceAnswer FakePanOs::route(const NetDeviceRequest& r) {
  const auto param = [&](const char* name) {
    const auto it = r.params.find(name);
    return it == r.params.end() ? std::string() : it->second;
  };
  const auto xml = [](int status, std::string body) {
    return NetDeviceAnswer{status, std::move(body), 0, "", "application/xml"};
  };
  if (r.method != "GET" || r.path != "/api/") return xml(404, "");
  if (param("key") != key_)
    return xml(403,
               "<response status = 'error' code = '403'><result><msg>Invalid "
               "Credential</msg></result></response>");
  std::lock_guard lock(mu_);
  if (param("type") == "op") {
    if (auto it = commands_.find(param("cmd")); it != commands_.end()) return xml(200, it->second);
  }
  return xml(
      200,
      "<response status=\"error\" code=\"17\"><msg><line>invalid command</line></msg></response>");
}

// --- Demos for serve-netdevice -----------------------------------------------------------

std::optional<NetDeviceDemo> firewallDemo(std::string_view vendor,
                                          const std::filesystem::path& stateDir) {
  const auto entry = [](std::int64_t id, const std::string& vendorName, const std::string& host,
                        int port, const std::string& token) {
    return json{
        {"id", id},     {"name", "dev " + vendorName}, {"vendor", vendorName}, {"host", host},
        {"port", port}, {"api_token", token},          {"verify_tls", 0}};
  };
  NetDeviceDemo demo;
  if (vendor == "fortinet") {
    const std::string token = "devportal-fortigate-token";
    auto fake = std::make_unique<FakeFortiGate>(stateDir, token);
    fake->setMonitor("/system/resource/usage", json::parse(R"({"results":{"cpu":{"current":12.6},
      "memory":{"current":41},"session":{"current":"873"}},"status":"success"})"));
    fake->setMonitor(
        "/system/status",
        json::parse(R"({"results":{"hostname":"fgt-dev","uptime":864000},"version":"v7.4.3"})"));
    fake->setMonitor("/system/interface",
                     json::parse(R"({"results":[{"name":"wan1","status":"up","link":"up"},
      {"name":"lan","status":"up","link":"down"},{"name":"dmz","status":"down"}]})"));
    fake->setMonitor("/vpn/ipsec",
                     json::parse(R"({"results":[{"name":"branch-1","proxyid":[{"status":"up"}]},
      {"name":"branch-2","proxyid":[{"status":"down"}]}]})"));
    FakeFortiGate* raw = fake.get();
    demo.fake = std::move(fake);
    demo.entry = [=] { return entry(1, "fortinet", "127.0.0.1", raw->port(), token); };
    return demo;
  }
  if (vendor == "cisco_meraki" || vendor == "meraki") {
    const std::string key = "devportal-meraki-key";
    auto fake = std::make_unique<FakeMeraki>(stateDir, key, "549236");
    fake->setOrgAnswer("/devices/statuses", json::parse(R"([{"serial":"Q2XX-1","status":"online"},
      {"serial":"Q2XX-2","status":"offline"},{"serial":"Q2XX-3","status":"alerting"}])"));
    fake->setOrgAnswer("/uplinks/statuses",
                       json::parse(R"([{"serial":"Q2XX-1","uplinks":[{"interface":"wan1",
      "status":"active"},{"interface":"wan2","status":"failed"}]}])"));
    fake->setOrgAnswer("/clients/overview", json::parse(R"({"counts":{"total":57}})"));
    FakeMeraki* raw = fake.get();
    demo.fake = std::move(fake);
    demo.entry = [=] { return entry(2, "cisco_meraki", "549236", 0, key); };
    demo.note = [=] {
      return "The agent itself asks the vendor's cloud for Meraki; this stand-in answers the "
             "tests, "
             "which point PollSettings::merakiBaseUrl at " +
             raw->baseUrl() + ".";
    };
    return demo;
  }
  if (vendor == "paloalto") {
    const std::string key = "devportal-panos-key==";
    auto fake = std::make_unique<FakePanOs>(stateDir, key);
    fake->setCommand(
        "<show><system><info></info></system></show>",
        "<response status=\"success\"><result><system><hostname>pa-dev</hostname>"
        "<uptime>12 days, 3:04:05</uptime><model>PA-440</model><serial>0123456789</serial>"
        "<sw-version>11.1.2</sw-version></system></result></response>");
    fake->setCommand("<show><system><resources></resources></system></show>",
                     "<response status=\"success\"><result><![CDATA[top - 10:00:00 up 12 "
                     "days]]></result></response>");
    fake->setCommand(
        "<show><interface>all</interface></show>",
        "<response status=\"success\"><result><hw><entry><name>ethernet1/1</name><state>up</state>"
        "</entry><entry><name>ethernet1/2</name><state>down</state></entry></hw></result></"
        "response>");
    fake->setCommand(
        "<show><vpn><ipsec-sa></ipsec-sa></vpn></show>",
        "<response status=\"success\"><result><entries><entry><name>tun-1</name></entry>"
        "</entries></result></response>");
    FakePanOs* raw = fake.get();
    demo.fake = std::move(fake);
    demo.entry = [=] { return entry(3, "paloalto", "127.0.0.1", raw->port(), key); };
    return demo;
  }
  return std::nullopt;
}

}  // namespace kovo::devportal
