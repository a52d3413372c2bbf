// What the development portal remembers: tokens, agents with their command
// queues, check-ins, results and shell sessions, and uploaded reports. Each
// record converts to and from the JSON kept in the state folder.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"

namespace kovo::devportal {

struct TokenRecord {
  std::string token;
  std::string server;  // the portal URL the token is meant for; informational
  std::string createdAt;
  bool used = false;
  std::string usedBy;  // agent key created from it
};

struct CommandRecord {
  std::int64_t id = 0;
  std::string type;
  std::string payload;  // a JSON document as text, signed byte for byte
  std::string sig;
  int deliveries = 0;
  bool resultArrived = false;
};

// A check-in, a report or any other stored request body, kept as received.
struct StoredBody {
  std::string receivedAt;
  std::string agentKey;
  std::string body;
};

struct ResultRecord {
  std::int64_t commandId = 0;
  std::string status;
  std::int64_t exitCode = 0;
  std::string result;
  std::string receivedAt;
};

struct ShellRecord {
  std::vector<std::string> pendingInput;  // lines not yet handed to the agent
  bool closeRequested = false;            // a close not yet handed to the agent
  std::string output;                     // everything the agent sent, concatenated
  bool closedByAgent = false;
  int exchanges = 0;  // shell_sync requests that mentioned the session
};

struct AgentRecord {
  std::string agentKey;
  std::string agentSecret;
  std::string commandSigningKey;
  std::int64_t assetId = 0;
  int checkinInterval = 60;
  std::string machineId;
  std::string hostname;
  std::string os;
  std::string osVersion;
  std::string agentVersion;
  std::string token;
  std::string enrolledAt;
  bool offboarded = false;
  std::vector<CommandRecord> commands;  // queue order; delivered ones stay until a result arrives
  std::vector<StoredBody> checkins;     // oldest first, at most kCheckinHistory
  std::vector<ResultRecord> results;    // arrival order
  std::map<std::int64_t, ShellRecord> shells;
};

inline constexpr std::size_t kCheckinHistory = 20;

struct PortalState {
  std::int64_t nextCommandId = 1;
  std::int64_t nextAssetId = 1;
  int defaultCheckinInterval = 60;
  bool redeliverUntilResult = true;
  std::vector<TokenRecord> tokens;
  std::vector<AgentRecord> agents;                         // enrolment order
  std::map<std::string, std::vector<StoredBody>> reports;  // action -> arrival order
  std::map<std::string, nlohmann::json> fetchData;         // action -> the data member served

  AgentRecord* findAgent(std::string_view agentKey);
};

nlohmann::json toJsonValue(const TokenRecord& r);
nlohmann::json toJsonValue(const CommandRecord& r);
nlohmann::json toJsonValue(const StoredBody& r);
nlohmann::json toJsonValue(const ResultRecord& r);
nlohmann::json toJsonValue(const ShellRecord& r);
// withHistory false leaves out the bulky check-in history (listings).
nlohmann::json toJsonValue(const AgentRecord& r, bool withHistory = true);

// The state folder's files: portal.json, tokens.json, agents.json, reports.json.
enum class StateFile { kPortal, kTokens, kAgents, kReports };

[[nodiscard]] Status saveStateFile(const std::string& stateDir, const PortalState& state,
                                   StateFile which);
// Missing files leave the defaults in place; a damaged one is an error.
[[nodiscard]] Result<PortalState> loadState(const std::string& stateDir);

}  // namespace kovo::devportal
