// kovo::devportal::DevPortal: a local stand-in for the MSP portal, on
// loopback, for development and for the agent's integration tests.
//
// It serves the agent's side of the portal API under /msp/api/:
//   msp-agent.php       enroll, checkin, agent_offboard, command_result,
//                       shell_sync, network_devices_for_agent, every *_report
//                       and file_pull_upload
//   msp-agent-poll.php  poll
//   msp-printers.php    printer_targets, printer_report
//   msp-virtualization.php  vmware_targets, proxmox_report, vmware_report
//   msp-scan-config.php subnets
// and an admin surface under /admin/ (header X-Admin-Key, the key in
// <state>/admin.key) that the kovo-devportal CLI uses.
//
// Every request but enroll must carry a known agent_key query parameter and
// its secret in X-Agent-Secret (401 otherwise, also after offboarding).
// Answers use the envelope {"success":..,"data":{..},"error":{"message":..}}.
//
// Command delivery: check-ins and polls hand out every queued command whose
// result has not arrived yet, again on every exchange (the agent dedupes by
// id), unless setRedeliverUntilResult(false): then each queued entry goes
// out once. A command is signed with the agent's key at queueing time, so a
// later key rotation leaves it signed with the old key.
//
// In-process use (tests):
//   DevPortal portal({.stateDir = dir});
//   ASSERT_TRUE(portal.start());
//   std::string token = portal.createToken();
//   ... agent enrolls against portal.baseUrl() ...
//   portal.queueCommand(portal.latestAgentKey(), "run_script", R"({"script":"dir"})");
//   portal.results(key), portal.reports("patch_report"), portal.requestLog()
//
// Faults: injectFault(action, fault, n) answers the next n requests of that
// action ("*": any action) as the fault says; the log records them too.
//
// The state folder keeps portal.json, tokens.json, agents.json (commands,
// check-ins, results, shells), reports.json, admin.key, listen.json (the
// port of the running portal) and, for HTTPS, ca.pem/ca.key/server.pem/
// server.key. All methods are safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records.h"

namespace kovo::devportal {

struct Options {
  std::filesystem::path stateDir;
  std::string bindHost = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  bool https = false;
  // Check-in interval given to agents enrolled from now on, unless the state
  // folder already holds one set through setCheckinInterval.
  std::optional<int> checkinInterval;
  bool logRequests = false;  // one line per agent request on stderr
};

enum class SignMode {
  kSigned,    // the correct HMAC with the agent's current signing key
  kUnsigned,  // sig ""
  kExplicit,  // the caller's text, as given (forged, upper case, short...)
};

struct Fault {
  int status = 0;                      // 0: the normal status
  int delayMs = 0;                     // wait before answering
  std::optional<std::string> rawBody;  // answer this text (not JSON) instead
  bool dropConnection = false;         // send the headers, then close before the body
  bool keepBody = false;               // serve normally, only replace the status
};

struct RequestLogEntry {
  std::string time;
  std::string method;
  std::string file;  // "msp-agent.php"
  std::string action;
  std::string query;  // the raw query string
  std::string agentKey;
  bool secretPresent = false;
  bool secretValid = false;
  // Every other request header as received (X-Agent-Secret is not kept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;  // answered status; 0 when the connection was dropped
  bool faulted = false;
};

class DevPortal {
 public:
  explicit DevPortal(Options options);
  ~DevPortal();
  DevPortal(const DevPortal&) = delete;
  DevPortal& operator=(const DevPortal&) = delete;

  // Loads the state folder (creating it, the admin key and the TLS files as
  // needed), binds and serves on a background thread.
  [[nodiscard]] Status start();
  void stop();  // idempotent; also run by the destructor

  int port() const;
  std::string baseUrl() const;               // "http://127.0.0.1:<port>" (https:// with TLS)
  std::filesystem::path caCertPath() const;  // <state>/ca.pem; exists once HTTPS started
  std::string adminKey() const;

  // One-time enrollment token "kov_" + 32 letters and digits. server: the
  // portal URL the token is meant for (kept with it, used by tokenFileName).
  std::string createToken(const std::string& server = "");
  // A token-carrying executable name: "KovoAgent__<token>__srv_<base64url server>.exe".
  static std::string tokenFileName(const std::string& token, const std::string& server);

  // The next enrollment hands out these credentials instead of random ones
  // (tests that look for them in what the agent writes choose them).
  void presetEnrollment(const std::string& agentSecret, const std::string& signingKey);

  std::vector<AgentRecord> agents() const;
  std::optional<AgentRecord> agent(const std::string& agentKey) const;
  std::string latestAgentKey() const;  // the last enrolled agent, "" when none

  [[nodiscard]] Result<CommandRecord> queueCommand(const std::string& agentKey,
                                                   const std::string& type,
                                                   const std::string& payload,
                                                   SignMode mode = SignMode::kSigned,
                                                   const std::string& explicitSig = "");
  // Queues another copy of an already queued command (same id, type, payload, sig).
  [[nodiscard]] Result<CommandRecord> queueDuplicate(const std::string& agentKey,
                                                     std::int64_t commandId);
  std::vector<CommandRecord> pendingCommands(const std::string& agentKey) const;
  void setRedeliverUntilResult(bool on);

  // Replaces the agent's signing key (a random one when newKey is empty); the
  // next check-in hands it out. Returns the new key.
  [[nodiscard]] Result<std::string> rotateSigningKey(const std::string& agentKey,
                                                     const std::string& newKey = "");
  // agentKey empty: the default for agents enrolled later.
  [[nodiscard]] Status setCheckinInterval(const std::string& agentKey, int seconds);

  std::optional<StoredBody> lastCheckin(const std::string& agentKey) const;
  std::vector<StoredBody> checkins(const std::string& agentKey) const;
  std::vector<ResultRecord> results(const std::string& agentKey) const;
  std::vector<StoredBody> reports(const std::string& action) const;
  std::map<std::string, std::vector<StoredBody>> allReports() const;

  [[nodiscard]] Status queueShellInput(const std::string& agentKey, std::int64_t sessionId,
                                       const std::string& line);
  [[nodiscard]] Status closeShell(const std::string& agentKey, std::int64_t sessionId);
  std::optional<ShellRecord> shell(const std::string& agentKey, std::int64_t sessionId) const;

  // The data member answered to a worklist/target fetch (subnets,
  // printer_targets, network_devices_for_agent, vmware_targets).
  void setFetchData(const std::string& action, nlohmann::json data);

  void injectFault(const std::string& action, const Fault& fault, int count = 1);
  void clearFaults();

  std::vector<RequestLogEntry> requestLog() const;
  void clearRequestLog();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

nlohmann::json toJsonValue(const RequestLogEntry& e);

}  // namespace kovo::devportal
