#include "portal/config.h"

#include "base/json_parse.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kovo::portal {

namespace {

constexpr std::int64_t kDefaultCheckinInterval = 60;
constexpr std::string_view kConfigFile = "config.json";

// config.json and what an interrupted atomic replace of it leaves behind.
bool isAgentFile(std::string_view name) {
  return name == kConfigFile || (name.starts_with("kovo-config.json-") && name.ends_with(".tmp"));
}

Status prepareConfigDir(const std::string& dir) {
  RETURN_IF_ERROR(platform::createPrivateDirectories(dir));
  ASSIGN_OR_RETURN(const bool alreadyPrivate, platform::isPrivate(dir));
  if (alreadyPrivate) return {};
  ASSIGN_OR_RETURN(const std::vector<std::string> names, platform::listFolder(dir));
  for (const std::string& name : names) {
    if (!isAgentFile(name)) return {};
  }
  return platform::makeFolderPrivate(dir);
}

}  // namespace

void Config::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("server", Server)
      .field("agent_key", AgentKey)
      .field("agent_secret", AgentSecret)
      .field("command_signing_key", CommandSigningKey)
      .field("asset_id", AssetID)
      .field("checkin_interval", CheckinInterval)
      .endObject();
}

std::string configDir() {
  if (auto dir = platform::getEnv("KOVO_RMM_CONFIG_DIR"); dir && !dir->empty()) return *dir;
  std::string base = platform::getEnv("ProgramData").value_or("");
  if (base.empty()) base = platform::defaultProgramData();
  return platform::joinPath({base, "Kovolan", "rmm-agent"});
}

std::string configPath() { return platform::joinPath({configDir(), kConfigFile}); }

Result<Config> parseConfig(std::string_view text) {
  ASSIGN_OR_RETURN(const nlohmann::json doc, parseJsonWithoutEcho(text));
  if (!doc.is_object()) {
    return fail("cannot read " + std::string(doc.type_name()) + " as the configuration (want object)");
  }
  Config c;
  ASSIGN_OR_RETURN(c.Server, memberString(doc, "server"));
  ASSIGN_OR_RETURN(c.AgentKey, memberString(doc, "agent_key"));
  ASSIGN_OR_RETURN(c.AgentSecret, memberString(doc, "agent_secret"));
  ASSIGN_OR_RETURN(c.CommandSigningKey, memberString(doc, "command_signing_key"));
  ASSIGN_OR_RETURN(c.AssetID, memberInt(doc, "asset_id"));
  ASSIGN_OR_RETURN(c.CheckinInterval, memberInt(doc, "checkin_interval"));
  if (c.CheckinInterval < 1) c.CheckinInterval = kDefaultCheckinInterval;
  return c;
}

Result<Config> loadConfig() {
  ASSIGN_OR_RETURN(const std::string text, platform::readFile(configPath()));
  return parseConfig(text);
}

Status saveConfig(const Config& config) {
  RETURN_IF_ERROR(prepareConfigDir(configDir()));
  return platform::writePrivateFileAtomic(configPath(), toJson(config, JsonWriter::Style::kIndented));
}

namespace {

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The host name of an authority ("user@host:port", "[::1]:8080"), or
// nullopt when it does not parse (bad brackets, bad port, blanks).
std::optional<std::string> hostName(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  for (std::size_t i = 1; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return std::nullopt;
  }
  for (const char c : host) {
    if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      return std::nullopt;
    }
  }
  return std::string(host);
}

}  // namespace

bool isSecureServerURL(std::string_view url) {
  url = trimSpace(url);
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(url[i], i == 0)) return false;
  }
  const std::string scheme = toLowerAscii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;  // no authority, so no host
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto host = hostName(authority);
  if (!host || host->empty()) return false;
  if (scheme == "https") return true;
  if (scheme == "http") return *host == "localhost" || *host == "127.0.0.1" || *host == "::1";
  return false;
}

}  // namespace kovo::portal
