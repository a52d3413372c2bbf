// The admin surface the CLI talks to: /admin/..., authenticated by the key in
// <state>/admin.key sent as X-Admin-Key. Bodies and answers are JSON.
#include "base/json_parse.h"
#include "base/json_writer.h"
#include "portal_crypto.h"
#include "portal_impl.h"

namespace kovo::devportal {

using nlohmann::json;

namespace {

// Stored bodies are shown as the JSON they carry, or as text when they are not JSON.
json bodyJson(const StoredBody& b) {
  auto doc = parseJson(b.body);
  return {{"received_at", b.receivedAt},
          {"agent_key", b.agentKey},
          {"body", doc ? *doc : json(b.body)}};
}

void answer(httplib::Response& res, int status, const json& doc) {
  JsonWriter w;
  w.value(doc);
  res.status = status;
  res.set_content(w.take(), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message) {
  answer(res, status, json{{"error", message}});
}

SignMode signModeFrom(const std::string& text) {
  if (text == "unsigned") return SignMode::kUnsigned;
  if (text == "explicit") return SignMode::kExplicit;
  return SignMode::kSigned;
}

}  // namespace

void DevPortal::Impl::installAdminRoutes() {
  // Every admin route goes through here: key check, body decoding, and the
  // route's own work on a DevPortal view of this Impl.
  using Route = std::function<void(const httplib::Request&, const json&, httplib::Response&)>;
  auto guarded = [this](Route route) {
    return [this, route](const httplib::Request& req, httplib::Response& res) {
      if (!constantTimeEquals(req.get_header_value("X-Admin-Key"), adminKey))
        return answerError(res, 401, "admin key required");
      json body = json::object();
      if (!req.body.empty()) {
        auto doc = parseJson(req.body);
        if (!doc || !doc->is_object()) return answerError(res, 400, "body is not a JSON object");
        body = *doc;
      }
      try {
        route(req, body, res);
      } catch (const std::exception& e) {  // a member of the wrong type
        answerError(res, 400, e.what());
      }
    };
  };
  auto agentParam = [](const httplib::Request& req, const json& body) {
    if (req.has_param("agent")) return req.get_param_value("agent");
    return body.value("agent", std::string("latest"));
  };

  server->Post(
      "/admin/token", guarded([this](auto&, const json& body, auto& res) {
        std::lock_guard lock(mu);
        TokenRecord t{"kov_" + randomAlnum(32), body.value("server", std::string()), nowText()};
        state.tokens.push_back(t);
        persist(StateFile::kTokens);
        answer(res, 200, toJsonValue(t));
      }));

  server->Get("/admin/agents", guarded([this](auto&, const json&, auto& res) {
                std::lock_guard lock(mu);
                json list = json::array();
                for (const AgentRecord& a : state.agents) list.push_back(toJsonValue(a, false));
                answer(res, 200, list);
              }));

  server->Post("/admin/queue", guarded([this, agentParam](auto& req, const json& body, auto& res) {
                 std::lock_guard lock(mu);
                 const std::string agent = agentParam(req, body);
                 Result<CommandRecord> queued = fail("no command");
                 if (body.contains("duplicate_of")) {
                   AgentRecord* a = resolveAgent(agent);
                   if (a != nullptr) {
                     for (const CommandRecord& c : a->commands) {
                       if (c.id != body["duplicate_of"].get<std::int64_t>()) continue;
                       a->commands.push_back(CommandRecord{c.id, c.type, c.payload, c.sig});
                       persist(StateFile::kAgents);
                       queued = a->commands.back();
                       break;
                     }
                   }
                 } else {
                   // A payload given as JSON is carried as its compact text.
                   std::string payload;
                   if (body.contains("payload"))
                     payload = body["payload"].is_string() ? body["payload"].get<std::string>()
                                                           : toJson(body["payload"]);
                   queued = queueLocked(agent, body.value("type", std::string()), payload,
                                        signModeFrom(body.value("sign", std::string("signed"))),
                                        body.value("sig", std::string()));
                 }
                 if (!queued) return answerError(res, 404, queued.error().message());
                 answer(res, 200, toJsonValue(*queued));
               }));

  server->Get("/admin/checkin", guarded([this, agentParam](auto& req, const json& body, auto& res) {
                std::lock_guard lock(mu);
                const AgentRecord* a = resolveAgent(agentParam(req, body));
                if (a == nullptr) return answerError(res, 404, "unknown agent");
                if (a->checkins.empty()) return answer(res, 200, nullptr);
                answer(res, 200, bodyJson(a->checkins.back()));
              }));

  server->Get("/admin/results", guarded([this, agentParam](auto& req, const json& body, auto& res) {
                std::lock_guard lock(mu);
                const AgentRecord* a = resolveAgent(agentParam(req, body));
                if (a == nullptr) return answerError(res, 404, "unknown agent");
                json list = json::array();
                for (const ResultRecord& r : a->results) list.push_back(toJsonValue(r));
                answer(res, 200, list);
              }));

  server->Get("/admin/reports", guarded([this](auto& req, const json&, auto& res) {
                std::lock_guard lock(mu);
                const std::string action = req.get_param_value("action");
                json out = json::object();
                for (const auto& [name, list] : state.reports) {
                  if (!action.empty() && name != action) continue;
                  out[name] = json::array();
                  for (const StoredBody& b : list) out[name].push_back(bodyJson(b));
                }
                answer(res, 200, action.empty() ? out : out.value(action, json::array()));
              }));

  server->Post("/admin/fault", guarded([this](auto&, const json& body, auto& res) {
                 Fault f;
                 f.status = body.value("status", 0);
                 f.delayMs = body.value("delay_ms", 0);
                 if (body.contains("raw_body")) f.rawBody = body["raw_body"].get<std::string>();
                 f.dropConnection = body.value("drop", false);
                 f.keepBody = body.value("keep_body", false);
                 const int count = body.value("count", 1);
                 const std::string action = body.value("action", std::string("*"));
                 std::lock_guard lock(mu);
                 for (int i = 0; i < count; ++i) faults[action].push_back(f);
                 answer(res, 200, json{{"action", action}, {"queued", faults[action].size()}});
               }));

  server->Post(
      "/admin/rotate_key", guarded([this, agentParam](auto& req, const json& body, auto& res) {
        std::lock_guard lock(mu);
        AgentRecord* a = resolveAgent(agentParam(req, body));
        if (a == nullptr) return answerError(res, 404, "unknown agent");
        const std::string key = body.value("key", std::string());
        a->commandSigningKey = key.empty() ? randomAlnum(48) : key;
        persist(StateFile::kAgents);
        answer(res, 200,
               json{{"agent_key", a->agentKey}, {"command_signing_key", a->commandSigningKey}});
      }));

  server->Post("/admin/interval", guarded([this](auto& req, const json& body, auto& res) {
                 std::lock_guard lock(mu);
                 const int seconds = body.value("seconds", 60);
                 const std::string agent = req.has_param("agent")
                                               ? req.get_param_value("agent")
                                               : body.value("agent", std::string());
                 if (agent.empty()) {
                   state.defaultCheckinInterval = seconds;
                   persist(StateFile::kPortal);
                   return answer(res, 200, json{{"default_checkin_interval", seconds}});
                 }
                 AgentRecord* a = resolveAgent(agent);
                 if (a == nullptr) return answerError(res, 404, "unknown agent");
                 a->checkinInterval = seconds;
                 persist(StateFile::kAgents);
                 answer(res, 200, json{{"agent_key", a->agentKey}, {"checkin_interval", seconds}});
               }));

  server->Post("/admin/shell", guarded([this, agentParam](auto& req, const json& body, auto& res) {
                 std::lock_guard lock(mu);
                 AgentRecord* a = resolveAgent(agentParam(req, body));
                 if (a == nullptr) return answerError(res, 404, "unknown agent");
                 ShellRecord& shell = a->shells[body.value("session_id", std::int64_t{0})];
                 if (body.contains("line"))
                   shell.pendingInput.push_back(body["line"].get<std::string>());
                 if (body.value("close", false)) shell.closeRequested = true;
                 persist(StateFile::kAgents);
                 answer(res, 200, toJsonValue(shell));
               }));

  server->Post("/admin/fetch_data", guarded([this](auto&, const json& body, auto& res) {
                 std::lock_guard lock(mu);
                 const std::string action = body.value("action", std::string());
                 if (!state.fetchData.contains(action))
                   return answerError(res, 404, "unknown fetch " + action);
                 state.fetchData[action] = body.value("data", json());
                 persist(StateFile::kPortal);
                 answer(res, 200, json{{"action", action}, {"data", state.fetchData[action]}});
               }));

  server->Get("/admin/requests", guarded([this](auto&, const json&, auto& res) {
                std::lock_guard lock(mu);
                json list = json::array();
                for (const RequestLogEntry& e : log) list.push_back(toJsonValue(e));
                answer(res, 200, list);
              }));
}

}  // namespace kovo::devportal
