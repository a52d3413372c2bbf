// The agent's side of the portal API: authentication, faults, the request
// log and one handler per action.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "base/json_parse.h"
#include "base/text.h"
#include "portal_crypto.h"
#include "portal_impl.h"

namespace kovo::devportal {

using nlohmann::json;

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

json commandJson(const CommandRecord& c) {
  return {{"id", c.id}, {"type", c.type}, {"payload", c.payload}, {"sig", c.sig}};
}

json commandList(const std::vector<CommandRecord>& commands) {
  json list = json::array();
  for (const CommandRecord& c : commands) list.push_back(commandJson(c));
  return list;
}

// Which actions each endpoint file answers, besides the *_report uploads.
bool knownAction(const std::string& file, const std::string& action) {
  if (file == "msp-agent.php")
    return action == "enroll" || action == "checkin" || action == "agent_offboard" ||
           action == "command_result" || action == "shell_sync" ||
           action == "network_devices_for_agent" || action == "file_pull_upload" ||
           (endsWith(action, "_report") && action != "printer_report" &&
            action != "proxmox_report" && action != "vmware_report");
  if (file == "msp-agent-poll.php") return action == "poll";
  if (file == "msp-printers.php") return action == "printer_targets" || action == "printer_report";
  if (file == "msp-virtualization.php")
    return action == "vmware_targets" || action == "proxmox_report" || action == "vmware_report";
  if (file == "msp-scan-config.php") return action == "subnets";
  return false;
}

bool knownFile(const std::string& file) {
  return file == "msp-agent.php" || file == "msp-agent-poll.php" || file == "msp-printers.php" ||
         file == "msp-virtualization.php" || file == "msp-scan-config.php";
}

}  // namespace

void DevPortal::Impl::installAgentRoutes() {
  const std::string pattern = R"(/msp/api/(msp-[a-z-]+\.php))";
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    serveAgent(req.matches[1], req, res);
  };
  server->Get(pattern, handler);
  server->Post(pattern, handler);
}

std::optional<Fault> DevPortal::Impl::takeFault(const std::string& action) {
  for (const std::string& key : {action, std::string("*")}) {
    auto it = faults.find(key);
    if (it == faults.end() || it->second.empty()) continue;
    Fault f = it->second.front();
    it->second.pop_front();
    return f;
  }
  return std::nullopt;
}

void DevPortal::Impl::serveAgent(const std::string& file, const httplib::Request& req,
                                 httplib::Response& res) {
  RequestLogEntry entry;
  entry.time = nowText();
  entry.method = req.method;
  entry.file = file;
  entry.action = req.get_param_value("action");
  if (auto q = req.target.find('?'); q != std::string::npos) entry.query = req.target.substr(q + 1);
  entry.agentKey = req.get_param_value("agent_key");
  entry.secretPresent = req.has_header("X-Agent-Secret");
  for (const auto& [name, value] : req.headers) {
    if (!equalsIgnoreCaseAscii(name, "X-Agent-Secret")) entry.headers.emplace_back(name, value);
  }
  entry.body = req.body;

  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu);
    const AgentRecord* a = state.findAgent(entry.agentKey);
    entry.secretValid = a != nullptr && !a->offboarded && entry.secretPresent &&
                        constantTimeEquals(req.get_header_value("X-Agent-Secret"), a->agentSecret);
    fault = takeFault(entry.action);
  }
  entry.faulted = fault.has_value();
  if (fault && fault->delayMs > 0) interruptibleDelay(fault->delayMs);

  Reply reply;
  bool dropped = false;
  if (fault && fault->dropConnection) {
    dropped = true;
  } else if (fault && fault->rawBody) {
    reply = Reply{fault->status != 0 ? fault->status : 200, *fault->rawBody, "text/plain"};
  } else if (fault && fault->status != 0 && !fault->keepBody) {
    reply = errorReply(fault->status, "injected fault");
  } else {
    std::lock_guard lock(mu);
    if (entry.action != "enroll" && !entry.secretValid) {
      reply = errorReply(401, "unauthorized");
    } else if (!knownAction(file, entry.action)) {
      reply =
          errorReply(knownFile(file) ? 400 : 404, "unknown action " + entry.action + " on " + file);
    } else {
      reply = dispatch(entry.action, entry.agentKey, req.body);
    }
    if (fault && fault->keepBody && fault->status != 0) reply.status = fault->status;
  }

  if (dropped) {
    // A Content-Length is promised and never met: the client sees the
    // connection end mid-response, a transport failure.
    res.status = 200;
    res.set_content_provider(64, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
  }
  entry.status = dropped ? 0 : reply.status;

  if (options.logRequests) {
    std::fprintf(stderr, "%s %s %s agent=%s status=%d%s\n", entry.time.c_str(), file.c_str(),
                 entry.action.c_str(), entry.agentKey.empty() ? "-" : entry.agentKey.c_str(),
                 entry.status, entry.faulted ? " (fault)" : "");
  }
  std::lock_guard lock(mu);
  log.push_back(std::move(entry));
  if (log.size() > kRequestLogLimit) log.pop_front();
}

Reply DevPortal::Impl::dispatch(const std::string& action, const std::string& agentKey,
                                const std::string& body) {
  if (action == "enroll") return enroll(body);
  AgentRecord& agent = *state.findAgent(agentKey);  // authenticated, so present
  if (action == "checkin") return checkin(agent, body);
  if (action == "poll") return poll(agent);
  if (action == "command_result") return commandResult(agent, body);
  if (action == "shell_sync") return shellSync(agent, body);
  if (action == "agent_offboard") {
    agent.offboarded = true;
    persist(StateFile::kAgents);
    return Reply{200, envelope(true, json::object(), "")};
  }
  if (action == "subnets" || action == "printer_targets" || action == "vmware_targets" ||
      action == "network_devices_for_agent")
    return fetch(action);
  return storeReport(action, agent, body);
}

Reply DevPortal::Impl::enroll(const std::string& body) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return errorReply(400, "enrollment body is not a JSON object");
  auto text = [&](const char* key) {
    auto v = memberString(*doc, key);
    return v ? *v : std::string();
  };
  const std::string token = text("token");
  TokenRecord* found = nullptr;
  for (TokenRecord& t : state.tokens)
    if (constantTimeEquals(t.token, token)) found = &t;
  if (token.empty() || found == nullptr) return errorReply(403, "invalid enrollment token");
  if (found->used) return errorReply(403, "enrollment token already used");

  AgentRecord a;
  a.agentKey = "agt_" + randomAlnum(24);
  a.agentSecret = randomAlnum(48);
  a.commandSigningKey = randomAlnum(48);
  if (presetCredentials) {
    std::tie(a.agentSecret, a.commandSigningKey) = *presetCredentials;
    presetCredentials.reset();
  }
  a.assetId = state.nextAssetId++;
  a.checkinInterval = state.defaultCheckinInterval;
  a.machineId = text("machine_id");
  a.hostname = text("hostname");
  a.os = text("os");
  a.osVersion = text("os_version");
  a.agentVersion = text("agent_version");
  a.token = token;
  a.enrolledAt = nowText();
  found->used = true;
  found->usedBy = a.agentKey;
  state.agents.push_back(a);
  persist(StateFile::kTokens);
  persist(StateFile::kAgents);
  persist(StateFile::kPortal);
  const json data = {{"agent_key", a.agentKey},
                     {"agent_secret", a.agentSecret},
                     {"command_signing_key", a.commandSigningKey},
                     {"asset_id", a.assetId},
                     {"checkin_interval", a.checkinInterval}};
  return Reply{200, envelope(true, data, "")};
}

std::vector<CommandRecord> DevPortal::Impl::takeDeliverable(AgentRecord& agent) {
  std::vector<CommandRecord> out;
  for (CommandRecord& c : agent.commands) {
    if (c.resultArrived) continue;
    if (c.deliveries > 0 && !state.redeliverUntilResult) continue;
    ++c.deliveries;
    out.push_back(c);
  }
  if (!out.empty()) persist(StateFile::kAgents);
  return out;
}

Reply DevPortal::Impl::checkin(AgentRecord& agent, const std::string& body) {
  agent.checkins.push_back(StoredBody{nowText(), agent.agentKey, body});
  if (agent.checkins.size() > kCheckinHistory)
    agent.checkins.erase(agent.checkins.begin(),
                         agent.checkins.end() - static_cast<std::ptrdiff_t>(kCheckinHistory));
  const json data = {{"checkin_interval", agent.checkinInterval},
                     {"command_signing_key", agent.commandSigningKey},
                     {"commands", commandList(takeDeliverable(agent))}};
  persist(StateFile::kAgents);
  return Reply{200, envelope(true, data, "")};
}

Reply DevPortal::Impl::poll(AgentRecord& agent) {
  const json data = {{"commands", commandList(takeDeliverable(agent))}};
  return Reply{200, envelope(true, data, "")};
}

Reply DevPortal::Impl::commandResult(AgentRecord& agent, const std::string& body) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return errorReply(400, "command result is not a JSON object");
  ResultRecord r;
  auto id = memberInt(*doc, "command_id");
  auto status = memberString(*doc, "status");
  auto exitCode = memberInt(*doc, "exit_code");
  auto result = memberString(*doc, "result");
  if (!id || !status || !exitCode || !result) return errorReply(400, "malformed command result");
  r.commandId = *id;
  r.status = *status;
  r.exitCode = *exitCode;
  r.result = *result;
  r.receivedAt = nowText();
  agent.results.push_back(r);
  for (CommandRecord& c : agent.commands)
    if (c.id == r.commandId) c.resultArrived = true;
  persist(StateFile::kAgents);
  return Reply{200, envelope(true, json::object(), "")};
}

Reply DevPortal::Impl::shellSync(AgentRecord& agent, const std::string& body) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return errorReply(400, "shell exchange is not a JSON object");
  std::vector<std::int64_t> mentioned;
  for (const json& s : doc->value("sessions", json::array())) {
    if (!s.is_object()) continue;
    auto id = memberInt(s, "session_id");
    auto output = memberString(s, "output");
    auto closed = memberBool(s, "closed");
    if (!id || !output || !closed) return errorReply(400, "malformed shell session");
    ShellRecord& shell = agent.shells[*id];
    shell.output += *output;
    shell.closedByAgent = shell.closedByAgent || *closed;
    ++shell.exchanges;
    mentioned.push_back(*id);
  }
  // Answer every session the agent mentioned and every one with something
  // waiting, so input queued before the first exchange is not held back.
  json sessions = json::array();
  for (auto& [id, shell] : agent.shells) {
    const bool asked = std::find(mentioned.begin(), mentioned.end(), id) != mentioned.end();
    if (!asked && shell.pendingInput.empty() && !shell.closeRequested) continue;
    sessions.push_back(
        {{"session_id", id}, {"input", shell.pendingInput}, {"close", shell.closeRequested}});
    shell.pendingInput.clear();
    shell.closeRequested = false;
  }
  persist(StateFile::kAgents);
  return Reply{200, envelope(true, json{{"sessions", sessions}}, "")};
}

Reply DevPortal::Impl::storeReport(const std::string& action, const AgentRecord& agent,
                                   const std::string& body) {
  state.reports[action].push_back(StoredBody{nowText(), agent.agentKey, body});
  persist(StateFile::kReports);
  return Reply{200, envelope(true, json::object(), "")};
}

Reply DevPortal::Impl::fetch(const std::string& action) {
  return Reply{200, envelope(true, state.fetchData[action], "")};
}

AgentRecord* DevPortal::Impl::resolveAgent(const std::string& keyOrLatest) {
  if (keyOrLatest == "--latest" || keyOrLatest == "latest")
    return state.agents.empty() ? nullptr : &state.agents.back();
  return state.findAgent(keyOrLatest);
}

Result<CommandRecord> DevPortal::Impl::queueLocked(const std::string& agentKey,
                                                   const std::string& type,
                                                   const std::string& payload, SignMode mode,
                                                   const std::string& explicitSig) {
  AgentRecord* a = resolveAgent(agentKey);
  if (a == nullptr) return fail("unknown agent " + agentKey);
  CommandRecord c;
  c.id = state.nextCommandId++;
  c.type = type;
  c.payload = payload;
  switch (mode) {
    case SignMode::kSigned:
      c.sig = signCommand(a->commandSigningKey, c.id, type, payload);
      break;
    case SignMode::kUnsigned:
      break;
    case SignMode::kExplicit:
      c.sig = explicitSig;
      break;
  }
  a->commands.push_back(c);
  persist(StateFile::kAgents);
  persist(StateFile::kPortal);
  return c;
}

}  // namespace kovo::devportal
