#include "portal/identity.h"

#include "base/json_parse.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "portal/client.h"

namespace kovo::portal {

namespace {

constexpr std::int64_t kDefaultInterval = 60;

std::string enrollBody(std::string_view token, const EnrollIdentity& id) {
  JsonWriter w;
  w.beginObject()
      .field("agent_version", kAgentVersion)
      .field("hostname", id.hostname)
      .field("machine_id", id.machineId)
      .field("os", id.os)
      .field("os_version", id.osVersion)
      .field("token", token)
      .endObject();
  return w.take();
}

std::string checkinBody(const HostSections& s) {
  JsonWriter w;
  w.beginObject().field("agent_version", kAgentVersion);
  w.key("inventory").raw(s.inventory);
  w.key("monitoring").raw(s.monitoring);
  w.key("security").raw(s.security);
  w.key("telemetry").raw(s.telemetry);
  w.endObject();
  return w.take();
}

std::string refusalText(const Envelope& env, const platform::HttpResponse& response) {
  return env.errorMessage.empty() ? httpStatusText(response) : env.errorMessage;
}

}  // namespace

Result<Config> enroll(std::string_view serverArg, std::string_view token, const EnrollIdentity& identity) {
  const std::string server = trimTrailingSlashes(serverArg);
  if (!isSecureServerURL(server)) {
    return fail("refusing to enroll: server URL must be https:// (got " + kovo::quoted(server) +
                "; http is only allowed for localhost)");
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = portalUrl(server, kAgentEndpoint, "enroll");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = enrollBody(token, identity);
  auto response = portalHttp().send(request);
  if (!response) return fail(wrap("enroll request failed", response.error()));

  const auto env = decodeEnvelope(response->body);
  if (!env) {
    return fail("enroll: bad response (HTTP " + std::to_string(response->status) + "): " + cutBodyBeforeCredentials(response->body));
  }
  const nlohmann::json& data = env->data;
  Config config;
  config.Server = server;
  config.AgentKey = memberString(data, "agent_key").value_or("");
  if (!env->success || config.AgentKey.empty()) return fail("enroll rejected: " + refusalText(*env, *response));
  config.AgentSecret = memberString(data, "agent_secret").value_or("");
  config.CommandSigningKey = memberString(data, "command_signing_key").value_or("");
  config.AssetID = memberInt(data, "asset_id").value_or(0);
  config.CheckinInterval = memberInt(data, "checkin_interval").value_or(0);
  if (config.CheckinInterval < 1) config.CheckinInterval = kDefaultInterval;
  if (auto saved = saveConfig(config); !saved) return fail(wrap("could not save config", saved.error()));
  return config;
}

Result<CheckinReply> checkin(Config& config, const HostSections& sections) {
  auto response = portalHttp().send(
      portalRequest(config, "POST", kAgentEndpoint, "checkin", checkinBody(sections)));
  if (!response) return fail(response.error());
  const Envelope env = decodeEnvelope(response->body).value_or(Envelope{});
  if (response->status == 401 || response->status == 403) {
    return fail("auth rejected (HTTP " + std::to_string(response->status) + ") \u2014 agent may be deregistered");
  }
  if (!env.success) return fail("checkin failed: " + refusalText(env, *response));

  const std::string key = memberString(env.data, "command_signing_key").value_or("");
  if (!key.empty() && key != config.CommandSigningKey) {
    config.CommandSigningKey = key;
    (void)saveConfig(config);  // the new key works from memory even if the file stays old
  }
  CheckinReply reply;
  const std::int64_t interval = memberInt(env.data, "checkin_interval").value_or(0);
  reply.interval = interval >= 1 ? interval : config.CheckinInterval;
  reply.commands = commandsFromJson(env.data);
  return reply;
}

void offboard(const Config* config) {
  if (config == nullptr || config->AgentKey.empty() || config->AgentSecret.empty()) return;
  Config c = *config;
  c.Server = trimTrailingSlashes(c.Server);
  (void)portalHttp().send(portalRequest(c, "POST", kAgentEndpoint, "agent_offboard"));
}

}  // namespace kovo::portal
