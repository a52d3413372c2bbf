// The agent's whole persistent state: config.json, written at enrollment
// and when a check-in rotates the command signing key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_writer.h"

namespace kovo::portal {

struct Config {
  std::string Server;             // portal base URL, no trailing "/"
  std::string AgentKey;           // sent in every query string
  std::string AgentSecret;        // sent in the X-Agent-Secret header; never logged
  std::string CommandSigningKey;  // HMAC key for portal commands, raw bytes of the text
  std::int64_t AssetID = 0;
  std::int64_t CheckinInterval = 0;  // seconds

  bool operator==(const Config&) const = default;
  void writeJson(JsonWriter& w) const;
};

// KOVO_RMM_CONFIG_DIR when set and non-empty; else %ProgramData% (C:\ProgramData
// on Windows, /var/lib on Linux, when unset or empty) joined with
// Kovolan and rmm-agent.
std::string configDir();
std::string configPath();

// Reader errors come back as they are, except that a JSON diagnostic never
// quotes the file (it holds the credentials); "not enrolled" to every
// caller. A check-in interval below 1 reads as 60.
[[nodiscard]] Result<Config> loadConfig();
[[nodiscard]] Result<Config> parseConfig(std::string_view text);

// Private folder and file; the file is replaced atomically. A folder that
// already exists with wider access is made private when it holds nothing
// but the agent's own files; a folder that holds anything else is someone
// else's too (KOVO_RMM_CONFIG_DIR may name any folder) and keeps its rules,
// while the file itself stays private.
[[nodiscard]] Status saveConfig(const Config& config);

// The one trust rule for portal URLs: https with a host, or http to
// localhost, 127.0.0.1 or ::1.
bool isSecureServerURL(std::string_view url);

}  // namespace kovo::portal
