#include "portal/client.h"

#include <algorithm>

#include "base/json_parse.h"
#include "portal/command.h"

namespace kovo::portal {

namespace {
constexpr std::size_t kQuotedBodyBytes = 200;
}

platform::HttpClient& portalHttp() {
  static const std::unique_ptr<platform::HttpClient> client =
      platform::makeHttpClient(platform::HttpClientOptions{.maxBodyBytes = kMaxAnswerBytes});
  return *client;
}

std::string portalUrl(std::string_view server, std::string_view file, std::string_view action,
                      std::string_view agentKey) {
  std::string url(server);
  url += "/msp/api/";
  url += file;
  url += "?action=";
  url += action;
  if (!agentKey.empty()) {
    url += "&agent_key=";
    url += agentKey;
  }
  return url;
}

std::string portalUrl(const Config& config, std::string_view file, std::string_view action) {
  std::string url = portalUrl(config.Server, file, action);
  url += "&agent_key=";
  url += config.AgentKey;
  return url;
}

platform::HttpRequest portalRequest(const Config& config, std::string method, std::string_view file,
                                    std::string_view action, std::optional<std::string> body) {
  platform::HttpRequest request;
  request.method = std::move(method);
  request.url = portalUrl(config, file, action);
  request.headers.emplace_back("X-Agent-Secret", config.AgentSecret);
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

Result<Envelope> decodeEnvelope(std::string_view body) {
  ASSIGN_OR_RETURN(nlohmann::json doc, parseJson(body));
  if (!doc.is_object()) return fail("response is not a JSON object");
  Envelope env;
  if (const auto it = doc.find("success"); it != doc.end() && it->is_boolean()) env.success = it->get<bool>();
  // Moved, not copied: a large answer is held once.
  if (const auto it = doc.find("data"); it != doc.end() && it->is_object())
    env.data = std::move(*it);
  if (const auto it = doc.find("error"); it != doc.end() && it->is_object()) {
    if (const auto m = it->find("message"); m != it->end() && m->is_string()) env.errorMessage = *m;
  }
  return env;
}

std::string httpStatusText(const platform::HttpResponse& response) {
  std::string text = response.statusText;
  if (text.empty()) text = std::to_string(response.status);
  return "HTTP " + text;
}

std::string cutWithEllipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "\u2026";
}

std::string cutBody(std::string_view body) { return cutWithEllipsis(body, kQuotedBodyBytes); }

std::string cutBodyBeforeCredentials(std::string_view body) {
  std::size_t end = body.size();
  for (const std::string_view name : {"agent_secret", "command_signing_key"}) end = std::min(end, body.find(name));
  if (end == body.size()) return cutBody(body);
  std::string text = cutBody(body.substr(0, end));
  if (!text.ends_with("\u2026")) text += "\u2026";
  return text;
}

std::string trimTrailingSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::vector<Command> commandsFromJson(const nlohmann::json& data) {
  std::vector<Command> commands;
  const auto list = data.find("commands");
  if (list == data.end() || !list->is_array()) return commands;
  commands.reserve(std::min(list->size(), kMaxCommandsPerAnswer));
  for (const auto& item : *list) {
    if (commands.size() == kMaxCommandsPerAnswer) break;
    Command c;
    if (item.is_object()) {
      // A member of the wrong type reads as its zero value; the command
      // still counts, so the dispatcher can reject and report it.
      c.ID = memberInt(item, "id").value_or(0);
      c.Type = memberString(item, "type").value_or("");
      c.Payload = memberString(item, "payload").value_or("");
      c.Sig = memberString(item, "sig").value_or("");
    }
    commands.push_back(std::move(c));
  }
  return commands;
}

}  // namespace kovo::portal
