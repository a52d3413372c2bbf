// DevPortal's private half, shared by the files that serve the agent routes
// and the admin routes.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devportal.h"
#include "records.h"
#include "tls_files.h"

namespace kovo::devportal {

inline constexpr std::size_t kRequestLogLimit = 10000;

// An answer before it is written: status and compact JSON (or raw) text.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

struct DevPortal::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  std::string stateDir;
  std::string adminKey;
  TlsFiles tls;
  int port = 0;

  mutable std::mutex mu;  // guards state, faults and log
  PortalState state;
  std::map<std::string, std::deque<Fault>> faults;  // action -> one entry per faulted request
  std::deque<RequestLogEntry> log;
  std::optional<std::pair<std::string, std::string>> presetCredentials;  // secret, signing key

  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping = false;

  // Writes one state file; called with mu held. A failed write is logged:
  // the in-memory state stays authoritative for this run.
  void persist(StateFile which);
  Status loadOrCreateState();

  void installAgentRoutes();
  void installAdminRoutes();
  void serveAgent(const std::string& file, const httplib::Request& req, httplib::Response& res);
  // With mu held: the normal answer to one authenticated (or enroll) request.
  Reply dispatch(const std::string& action, const std::string& agentKey, const std::string& body);
  Reply enroll(const std::string& body);
  Reply checkin(AgentRecord& agent, const std::string& body);
  Reply poll(AgentRecord& agent);
  Reply commandResult(AgentRecord& agent, const std::string& body);
  Reply shellSync(AgentRecord& agent, const std::string& body);
  Reply storeReport(const std::string& action, const AgentRecord& agent, const std::string& body);
  Reply fetch(const std::string& action);

  // With mu held: commands due for delivery now, marking them delivered.
  std::vector<CommandRecord> takeDeliverable(AgentRecord& agent);
  AgentRecord* resolveAgent(const std::string& keyOrLatest);
  Result<CommandRecord> queueLocked(const std::string& agentKey, const std::string& type,
                                    const std::string& payload, SignMode mode,
                                    const std::string& explicitSig);
  std::optional<Fault> takeFault(const std::string& action);
  // Sleeps up to ms, returning early when the portal stops.
  void interruptibleDelay(int ms);
};

// {"success":..,"data":data,"error":{"message":message}}, compact.
std::string envelope(bool success, const nlohmann::json& data, const std::string& message);
Reply errorReply(int status, const std::string& message);
std::string nowText();

}  // namespace kovo::devportal
