// The requests that create, maintain and end the agent's identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "portal/command.h"
#include "portal/config.h"

namespace kovo::portal {

// What enrollment tells the portal about the machine (from the inventory).
struct EnrollIdentity {
  std::string machineId;
  std::string hostname;
  std::string os;
  std::string osVersion;
};

// The four check-in sections, each already written as compact JSON by its
// collector (the collectors live above this layer).
struct HostSections {
  std::string inventory = "{}";
  std::string telemetry = "{}";
  std::string monitoring = "{}";
  std::string security = "{}";
};

// Trims the server URL, refuses anything isSecureServerURL rejects before
// sending, exchanges the token for credentials and saves config.json.
[[nodiscard]] Result<Config> enroll(std::string_view server, std::string_view token,
                                    const EnrollIdentity& identity);

struct CheckinReply {
  std::int64_t interval = 0;  // seconds; the configured one when the portal gave none
  std::vector<Command> commands;
};

// Uploads the host state. A new command signing key replaces the one in
// config (and in config.json; a failed save keeps it in memory only).
[[nodiscard]] Result<CheckinReply> checkin(Config& config, const HostSections& sections);

// Tells the portal the agent is going away; every failure is ignored.
void offboard(const Config* config);

}  // namespace kovo::portal
