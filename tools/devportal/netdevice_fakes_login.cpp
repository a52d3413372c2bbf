#include "netdevice_fakes_login.h"

#include "base/base64.h"

namespace kovo::devportal {

namespace {

using nlohmann::json;

NetDeviceAnswer jsonAnswer(int status, const json& body) { return {status, body.dump()}; }

const std::string* header(const NetDeviceRequest& r, const std::string& name) {
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? nullptr : &it->second;
}

// The value of one cookie in a Cookie header ("a=1; b=2").
std::string cookieValue(const NetDeviceRequest& r, const std::string& name) {
  const std::string* h = header(r, "cookie");
  if (h == nullptr) return "";
  std::string_view rest = *h;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.starts_with(name + "=")) return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

}  // namespace

// --- MikroTik ----------------------------------------------------------------------

FakeMikroTik::FakeMikroTik(std::filesystem::path stateDir, std::string user, std::string password)
    : NetDeviceFake(std::move(stateDir)),
      basic_("Basic " + base64::encode(user + ":" + password)) {}

FakeMikroTik::~FakeMikroTik() { stop(); }

void FakeMikroTik::setAnswerJson(const std::string& path, json doc) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(doc);
}

NetDeviceAnswer FakeMikroTik::route(const NetDeviceRequest& r) {
  const std::string* auth = header(r, "authorization");
  if (auth == nullptr || *auth != basic_)
    return jsonAnswer(401, json{{"error", 401}, {"message", "Unauthorized"}});
  if (r.method != "GET" || !r.path.starts_with("/rest/"))
    return jsonAnswer(404, json{{"error", 404}, {"message", "Not Found"}});
  std::lock_guard lock(mu_);
  const auto it = answers_.find(r.path.substr(5));
  if (it == answers_.end()) return jsonAnswer(404, json{{"error", 404}, {"message", "Not Found"}});
  return jsonAnswer(200, it->second);
}

// --- SonicWall ---------------------------------------------------------------------

FakeSonicWall::FakeSonicWall(std::filesystem::path stateDir, std::string user,
                             std::string password)
    : NetDeviceFake(std::move(stateDir)),
      basic_("Basic " + base64::encode(user + ":" + password)) {}

FakeSonicWall::~FakeSonicWall() { stop(); }

void FakeSonicWall::setReport(const std::string& path, json doc) {
  std::lock_guard lock(mu_);
  reports_[path] = std::move(doc);
}

bool FakeSonicWall::sessionOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}
int FakeSonicWall::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}
int FakeSonicWall::logouts() const {
  std::lock_guard lock(mu_);
  return logouts_;
}

NetDeviceAnswer FakeSonicWall::route(const NetDeviceRequest& r) {
  const auto status = [](bool ok, int code, const std::string& message) {
    return json{{"status",
                 {{"success", ok}, {"info", json::array({{{"code", code}, {"message", message}}})}}}};
  };
  constexpr std::string_view kRoot = "/api/sonicos";
  std::lock_guard lock(mu_);
  if (!r.path.starts_with(kRoot)) return jsonAnswer(404, status(false, 404, "E_NOT_FOUND"));
  const std::string path = r.path.substr(kRoot.size());
  if (path == "/auth" && r.method == "POST") {
    const std::string* auth = header(r, "authorization");
    if (auth == nullptr || *auth != basic_) return jsonAnswer(401, status(false, 401, "E_UNAUTHORIZED"));
    open_ = true;
    ++logins_;
    return jsonAnswer(200, status(true, 0, "Success."));
  }
  if (path == "/auth" && r.method == "DELETE") {
    ++logouts_;
    open_ = false;
    return jsonAnswer(200, status(true, 0, "Success."));
  }
  // After the login, requests carry nothing but the session.
  if (!open_ || header(r, "authorization") != nullptr)
    return jsonAnswer(401, status(false, 401, "E_UNAUTHORIZED"));
  if (r.method != "GET") return jsonAnswer(405, status(false, 405, "E_METHOD"));
  const auto it = reports_.find(path);
  if (it == reports_.end()) return jsonAnswer(404, status(false, 404, "E_NOT_FOUND"));
  return jsonAnswer(200, it->second);
}

// --- UniFi -------------------------------------------------------------------------

FakeUniFi::FakeUniFi(std::filesystem::path stateDir, std::string user, std::string password,
                     Kind kind)
    : NetDeviceFake(std::move(stateDir)),
      user_(std::move(user)),
      password_(std::move(password)),
      kind_(kind) {}

FakeUniFi::~FakeUniFi() { stop(); }

void FakeUniFi::setStat(const std::string& name, json data) {
  std::lock_guard lock(mu_);
  stats_[name] = std::move(data);
}

std::string FakeUniFi::sitePath() const {
  return kind_ == Kind::kConsole ? "/proxy/network/api/s/default" : "/api/s/default";
}
std::string FakeUniFi::loginPath() const {
  return kind_ == Kind::kConsole ? "/api/auth/login" : "/api/login";
}
std::string FakeUniFi::cookieName() const { return kind_ == Kind::kConsole ? "TOKEN" : "unifises"; }

std::string FakeUniFi::sessionCookie() const {
  std::lock_guard lock(mu_);
  return cookie_;
}
bool FakeUniFi::loggedOut() const {
  std::lock_guard lock(mu_);
  return loggedOut_;
}

NetDeviceAnswer FakeUniFi::route(const NetDeviceRequest& r) {
  const auto meta = [](const std::string& rc, const std::string& msg, json data = json::array()) {
    json m{{"rc", rc}};
    if (!msg.empty()) m["msg"] = msg;
    return json{{"meta", m}, {"data", std::move(data)}};
  };
  std::lock_guard lock(mu_);
  if (r.method == "POST" && (r.path == "/api/auth/login" || r.path == "/api/login")) {
    if (r.path != loginPath()) return jsonAnswer(404, meta("error", "api.err.NotFound"));
    const json body = json::parse(r.body, nullptr, false);
    const std::string* type = header(r, "content-type");
    if (body.is_discarded() || !body.is_object() || type == nullptr ||
        *type != "application/json" || body.size() != 3 || body.value("remember", false) != true)
      return jsonAnswer(400, meta("error", "api.err.Invalid"));
    if (body.value("username", "") != user_ || body.value("password", "") != password_)
      return jsonAnswer(401, meta("error", "api.err.Invalid"));
    ++sessions_;
    cookie_ = "s" + std::to_string(sessions_) + "-9f2c47d1e0b8a3";
    loggedOut_ = false;
    NetDeviceAnswer answer = jsonAnswer(200, meta("ok", ""));
    answer.headers.emplace_back("Set-Cookie",
                                cookieName() + "=" + cookie_ + "; Path=/; Secure; HttpOnly");
    return answer;
  }
  const bool live = !cookie_.empty() && !loggedOut_ && cookieValue(r, cookieName()) == cookie_;
  if (r.method == "POST" && r.path == "/api/logout") {
    if (!live) return jsonAnswer(401, meta("error", "api.err.LoginRequired"));
    loggedOut_ = true;
    return jsonAnswer(200, meta("ok", ""));
  }
  const std::string stat = sitePath() + "/stat/";
  if (r.method != "GET" || !r.path.starts_with(stat))
    return jsonAnswer(404, meta("error", "api.err.NotFound"));
  if (!live) return jsonAnswer(401, meta("error", "api.err.LoginRequired"));
  const auto it = stats_.find(r.path.substr(stat.size()));
  if (it == stats_.end()) return jsonAnswer(404, meta("error", "api.err.NotFound"));
  return jsonAnswer(200, meta("ok", "", it->second));
}

// --- Sample networks for trying a poll by hand -------------------------------------

std::optional<NetDeviceDemo> loginDeviceDemo(std::string_view vendor,
                                             const std::filesystem::path& stateDir) {
  const std::string user = "probe-ro";
  const std::string password = "devportal-device-password";
  NetDeviceDemo demo;
  if (vendor == "mikrotik") {
    auto fake = std::make_unique<FakeMikroTik>(stateDir, user, password);
    fake->setAnswerJson("/system/resource", json::parse(R"({"cpu-load":"7","free-memory":"805306368",
        "total-memory":"1073741824","uptime":"1w2d3h4m5s","board-name":"RB5009"})"));
    fake->setAnswerJson("/interface", json::parse(R"([{"name":"ether1","running":"true"},
        {"name":"ether2","running":"false"}])"));
    fake->setAnswerJson("/ip/ipsec/active-peers",
                        json::parse(R"([{"remote-address":"203.0.113.9","state":"established"}])"));
    fake->setAnswerJson("/ip/firewall/connection", json::parse(R"([{".id":"*1"},{".id":"*2"}])"));
    fake->setAnswerJson("/ip/arp", json::parse(R"([{"address":"192.168.88.10",
        "mac-address":"4C:5E:0C:11:22:33","interface":"bridge"}])"));
    demo.fake = std::move(fake);
  } else if (vendor == "sonicwall") {
    auto fake = std::make_unique<FakeSonicWall>(stateDir, user, password);
    fake->setReport("/reporting/system", json::parse(R"({"system":{"cpu_usage_percent":"23.8",
        "memory_used_percent":61,"uptime":"1209600"}})"));
    fake->setReport("/reporting/interfaces", json::parse(R"({"interfaces":[{"name":"X0","status":"up"},
        {"name":"X1","status":"down"}]})"));
    fake->setReport("/reporting/vpn", json::parse(R"({"tunnels":[{"peer":"203.0.113.1","state":"Active"}]})"));
    fake->setReport("/reporting/sessions", json::parse(R"({"count":"1523"})"));
    fake->setReport("/reporting/arp-cache", json::parse(R"({"entries":[{"ip_address":"192.168.168.10",
        "mac_address":"00:17:C5:AA:BB:01","interface":"X0"}]})"));
    demo.fake = std::move(fake);
  } else if (vendor == "unifi") {
    auto fake = std::make_unique<FakeUniFi>(stateDir, user, password, FakeUniFi::Kind::kConsole);
    fake->setStat("sysinfo", json::parse(R"([{"uptime":86461,"version":"8.1.113"}])"));
    fake->setStat("health", json::parse(R"([{"subsystem":"wan","status":"ok"},{"subsystem":"lan","status":"ok"},
        {"subsystem":"wlan","status":"warning"},{"subsystem":"vpn","num_user":1}])"));
    fake->setStat("device", json::parse(R"([{"mac":"f0:9f:c2:00:00:09","ip":"192.168.1.3","name":"USW-24",
        "system-stats":{"cpu":"10","mem":"40"}}])"));
    fake->setStat("sta", json::parse(R"([{"mac":"aa:bb:cc:00:00:01","ip":"192.168.1.20","hostname":"laptop"}])"));
    demo.fake = std::move(fake);
  } else {
    return std::nullopt;
  }
  const NetDeviceFake* raw = demo.fake.get();
  const std::string name(vendor);
  demo.entry = [=] {
    return json{{"id", 1},           {"name", "dev " + name}, {"vendor", name},
                {"host", "127.0.0.1"}, {"port", raw->port()},  {"username", user},
                {"password", password}, {"verify_tls", 0}};
  };
  demo.note = [] { return std::string("Also answers arp_scan (the gateway's ARP table)."); };
  return demo;
}

}  // namespace kovo::devportal
