#include "devportal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/json_writer.h"
#include "base/time_format.h"
#include "file_util.h"
#include "portal_crypto.h"
#include "portal_impl.h"

namespace kovo::devportal {

namespace fs = std::filesystem;
using nlohmann::json;

std::string envelope(bool success, const json& data, const std::string& message) {
  JsonWriter w;
  w.beginObject();
  w.key("success").value(success);
  w.key("data").value(data);
  w.key("error").beginObject().key("message").value(message).endObject();
  w.endObject();
  return w.take();
}

Reply errorReply(int status, const std::string& message) {
  return Reply{status, envelope(false, json::object(), message)};
}

std::string nowText() { return formatRfc3339Utc(std::chrono::system_clock::now()); }

void DevPortal::Impl::persist(StateFile which) {
  if (auto saved = saveStateFile(stateDir, state, which); !saved)
    std::fprintf(stderr, "devportal: %s\n", saved.error().message().c_str());
}

Status DevPortal::Impl::loadOrCreateState() {
  std::error_code ec;
  fs::create_directories(stateDir, ec);
  if (ec) return fail("create " + stateDir + ": " + ec.message());
  fs::permissions(stateDir, fs::perms::owner_all, fs::perm_options::replace, ec);

  ASSIGN_OR_RETURN(state, loadState(stateDir));
  if (options.checkinInterval && !fs::exists(fs::path(stateDir) / "portal.json"))
    state.defaultCheckinInterval = *options.checkinInterval;
  // The fetches answer empty lists until a test or the CLI says otherwise.
  state.fetchData.try_emplace("subnets", json::array());
  state.fetchData.try_emplace("printer_targets", json::array());
  state.fetchData.try_emplace("vmware_targets", json::array());
  state.fetchData.try_emplace("network_devices_for_agent", json{{"devices", json::array()}});
  persist(StateFile::kPortal);

  const fs::path keyPath = fs::path(stateDir) / "admin.key";
  if (fs::exists(keyPath)) {
    ASSIGN_OR_RETURN(std::string text, readTextFile(keyPath));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    adminKey = text;
  }
  if (adminKey.empty()) {
    adminKey = randomAlnum(40);
    RETURN_IF_ERROR(writeFileAtomic(keyPath, adminKey + "\n", true));
  }
  return {};
}

DevPortal::DevPortal(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->stateDir = impl_->options.stateDir.string();
}

DevPortal::~DevPortal() { stop(); }

Status DevPortal::start() {
  Impl& p = *impl_;
  if (p.server) return fail("portal already started");
  if (p.stateDir.empty()) return fail("no state folder given");
  RETURN_IF_ERROR(p.loadOrCreateState());

  if (p.options.https) {
    auto tls = ensureTlsFiles(p.stateDir);
    if (!tls) return fail(wrap("tls setup", tls.error()));
    p.tls = *tls;
    auto server =
        std::make_unique<httplib::SSLServer>(p.tls.serverCert.c_str(), p.tls.serverKey.c_str());
    if (!server->is_valid()) return fail("tls server could not load " + p.tls.serverCert.string());
    p.server = std::move(server);
  } else {
    p.server = std::make_unique<httplib::Server>();
  }
  p.server->set_payload_max_length(256u << 20);
  // Stopping waits for idle keep-alive connections; keep that short.
  p.server->set_keep_alive_timeout(1);
  p.installAgentRoutes();
  p.installAdminRoutes();

  if (p.options.port == 0) {
    p.port = p.server->bind_to_any_port(p.options.bindHost);
  } else {
    p.port = p.server->bind_to_port(p.options.bindHost, p.options.port) ? p.options.port : -1;
  }
  if (p.port <= 0) {
    p.server.reset();
    return fail("could not listen on " + p.options.bindHost + ":" + std::to_string(p.options.port));
  }
  {
    std::lock_guard lock(p.stopMu);
    p.stopping = false;
  }
  const json listen = {{"port", p.port}, {"https", p.options.https}, {"base_url", baseUrl()}};
  RETURN_IF_ERROR(writeFileAtomic(fs::path(p.stateDir) / "listen.json", listen.dump(2), false));
  // Bound before the thread starts, so connections made right after start()
  // wait in the listen queue instead of failing.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  p.thread = std::thread([server = p.server.get(), finished] {
    server->listen_after_bind();
    *finished = true;
  });
  // httplib's stop() only takes effect once the accept loop runs; waiting for
  // it here keeps a stop() right after start() from hanging.
  while (!p.server->is_running() && !*finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*finished) {
    p.thread.join();
    p.server.reset();
    return fail("the server stopped at once on port " + std::to_string(p.port));
  }
  return {};
}

void DevPortal::stop() {
  Impl& p = *impl_;
  if (!p.server) return;
  {
    std::lock_guard lock(p.stopMu);
    p.stopping = true;
  }
  p.stopCv.notify_all();
  p.server->stop();
  if (p.thread.joinable()) p.thread.join();
  p.server.reset();
}

void DevPortal::Impl::interruptibleDelay(int ms) {
  std::unique_lock lock(stopMu);
  stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

int DevPortal::port() const { return impl_->port; }

std::string DevPortal::baseUrl() const {
  return std::string(impl_->options.https ? "https://" : "http://") + impl_->options.bindHost +
         ":" + std::to_string(impl_->port);
}

fs::path DevPortal::caCertPath() const { return fs::path(impl_->stateDir) / "ca.pem"; }

std::string DevPortal::adminKey() const { return impl_->adminKey; }

std::string DevPortal::createToken(const std::string& server) {
  std::lock_guard lock(impl_->mu);
  TokenRecord t{"kov_" + randomAlnum(32), server, nowText()};
  impl_->state.tokens.push_back(t);
  impl_->persist(StateFile::kTokens);
  return t.token;
}

std::string DevPortal::tokenFileName(const std::string& token, const std::string& server) {
  std::string name = "KovoAgent__" + token;
  if (!server.empty())
    name += "__srv_" + base64::encode(server, base64::Alphabet::kUrlSafe, base64::Padding::kRaw);
  return name + ".exe";
}

std::vector<AgentRecord> DevPortal::agents() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state.agents;
}

std::optional<AgentRecord> DevPortal::agent(const std::string& agentKey) const {
  std::lock_guard lock(impl_->mu);
  if (const AgentRecord* a = impl_->resolveAgent(agentKey)) return *a;
  return std::nullopt;
}

std::string DevPortal::latestAgentKey() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state.agents.empty() ? "" : impl_->state.agents.back().agentKey;
}

Result<CommandRecord> DevPortal::queueCommand(const std::string& agentKey, const std::string& type,
                                              const std::string& payload, SignMode mode,
                                              const std::string& explicitSig) {
  std::lock_guard lock(impl_->mu);
  return impl_->queueLocked(agentKey, type, payload, mode, explicitSig);
}

Result<CommandRecord> DevPortal::queueDuplicate(const std::string& agentKey,
                                                std::int64_t commandId) {
  std::lock_guard lock(impl_->mu);
  AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr) return fail("unknown agent " + agentKey);
  for (const CommandRecord& c : a->commands) {
    if (c.id != commandId) continue;
    CommandRecord copy{c.id, c.type, c.payload, c.sig};
    a->commands.push_back(copy);
    impl_->persist(StateFile::kAgents);
    return copy;
  }
  return fail("no queued command " + std::to_string(commandId));
}

std::vector<CommandRecord> DevPortal::pendingCommands(const std::string& agentKey) const {
  std::lock_guard lock(impl_->mu);
  std::vector<CommandRecord> out;
  if (const AgentRecord* a = impl_->resolveAgent(agentKey))
    for (const CommandRecord& c : a->commands)
      if (!c.resultArrived) out.push_back(c);
  return out;
}

void DevPortal::setRedeliverUntilResult(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->state.redeliverUntilResult = on;
  impl_->persist(StateFile::kPortal);
}

void DevPortal::presetEnrollment(const std::string& agentSecret, const std::string& signingKey) {
  std::lock_guard lock(impl_->mu);
  impl_->presetCredentials.emplace(agentSecret, signingKey);
}

Result<std::string> DevPortal::rotateSigningKey(const std::string& agentKey,
                                                const std::string& newKey) {
  std::lock_guard lock(impl_->mu);
  AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr) return fail("unknown agent " + agentKey);
  a->commandSigningKey = newKey.empty() ? randomAlnum(48) : newKey;
  impl_->persist(StateFile::kAgents);
  return a->commandSigningKey;
}

Status DevPortal::setCheckinInterval(const std::string& agentKey, int seconds) {
  std::lock_guard lock(impl_->mu);
  if (agentKey.empty()) {
    impl_->state.defaultCheckinInterval = seconds;
    impl_->persist(StateFile::kPortal);
    return {};
  }
  AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr) return fail("unknown agent " + agentKey);
  a->checkinInterval = seconds;
  impl_->persist(StateFile::kAgents);
  return {};
}

std::optional<StoredBody> DevPortal::lastCheckin(const std::string& agentKey) const {
  std::lock_guard lock(impl_->mu);
  const AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr || a->checkins.empty()) return std::nullopt;
  return a->checkins.back();
}

std::vector<StoredBody> DevPortal::checkins(const std::string& agentKey) const {
  std::lock_guard lock(impl_->mu);
  const AgentRecord* a = impl_->resolveAgent(agentKey);
  return a ? a->checkins : std::vector<StoredBody>{};
}

std::vector<ResultRecord> DevPortal::results(const std::string& agentKey) const {
  std::lock_guard lock(impl_->mu);
  const AgentRecord* a = impl_->resolveAgent(agentKey);
  return a ? a->results : std::vector<ResultRecord>{};
}

std::vector<StoredBody> DevPortal::reports(const std::string& action) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->state.reports.find(action);
  return it == impl_->state.reports.end() ? std::vector<StoredBody>{} : it->second;
}

std::map<std::string, std::vector<StoredBody>> DevPortal::allReports() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state.reports;
}

Status DevPortal::queueShellInput(const std::string& agentKey, std::int64_t sessionId,
                                  const std::string& line) {
  std::lock_guard lock(impl_->mu);
  AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr) return fail("unknown agent " + agentKey);
  a->shells[sessionId].pendingInput.push_back(line);
  impl_->persist(StateFile::kAgents);
  return {};
}

Status DevPortal::closeShell(const std::string& agentKey, std::int64_t sessionId) {
  std::lock_guard lock(impl_->mu);
  AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr) return fail("unknown agent " + agentKey);
  a->shells[sessionId].closeRequested = true;
  impl_->persist(StateFile::kAgents);
  return {};
}

std::optional<ShellRecord> DevPortal::shell(const std::string& agentKey,
                                            std::int64_t sessionId) const {
  std::lock_guard lock(impl_->mu);
  const AgentRecord* a = impl_->resolveAgent(agentKey);
  if (a == nullptr) return std::nullopt;
  auto it = a->shells.find(sessionId);
  if (it == a->shells.end()) return std::nullopt;
  return it->second;
}

void DevPortal::setFetchData(const std::string& action, json data) {
  std::lock_guard lock(impl_->mu);
  impl_->state.fetchData[action] = std::move(data);
  impl_->persist(StateFile::kPortal);
}

void DevPortal::injectFault(const std::string& action, const Fault& fault, int count) {
  std::lock_guard lock(impl_->mu);
  auto& queue = impl_->faults[action];
  for (int i = 0; i < count; ++i) queue.push_back(fault);
}

void DevPortal::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

std::vector<RequestLogEntry> DevPortal::requestLog() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

void DevPortal::clearRequestLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

json toJsonValue(const RequestLogEntry& e) {
  return {{"time", e.time},
          {"method", e.method},
          {"file", e.file},
          {"action", e.action},
          {"query", e.query},
          {"agent_key", e.agentKey},
          {"secret_present", e.secretPresent},
          {"secret_valid", e.secretValid},
          {"headers", e.headers},
          {"body", e.body},
          {"status", e.status},
          {"faulted", e.faulted}};
}

}  // namespace kovo::devportal
