#include "records.h"

#include <filesystem>

#include "base/json_parse.h"
#include "base/json_writer.h"
#include "file_util.h"

namespace kovo::devportal {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Readers trust the portal's own files: a missing member keeps its default.
template <class T>
void read(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

TokenRecord tokenFrom(const json& j) {
  TokenRecord r;
  read(j, "token", r.token);
  read(j, "server", r.server);
  read(j, "created_at", r.createdAt);
  read(j, "used", r.used);
  read(j, "used_by", r.usedBy);
  return r;
}

CommandRecord commandFrom(const json& j) {
  CommandRecord r;
  read(j, "id", r.id);
  read(j, "type", r.type);
  read(j, "payload", r.payload);
  read(j, "sig", r.sig);
  read(j, "deliveries", r.deliveries);
  read(j, "result_arrived", r.resultArrived);
  return r;
}

StoredBody bodyFrom(const json& j) {
  StoredBody r;
  read(j, "received_at", r.receivedAt);
  read(j, "agent_key", r.agentKey);
  read(j, "body", r.body);
  return r;
}

ResultRecord resultFrom(const json& j) {
  ResultRecord r;
  read(j, "command_id", r.commandId);
  read(j, "status", r.status);
  read(j, "exit_code", r.exitCode);
  read(j, "result", r.result);
  read(j, "received_at", r.receivedAt);
  return r;
}

ShellRecord shellFrom(const json& j) {
  ShellRecord r;
  read(j, "pending_input", r.pendingInput);
  read(j, "close_requested", r.closeRequested);
  read(j, "output", r.output);
  read(j, "closed_by_agent", r.closedByAgent);
  read(j, "exchanges", r.exchanges);
  return r;
}

AgentRecord agentFrom(const json& j) {
  AgentRecord r;
  read(j, "agent_key", r.agentKey);
  read(j, "agent_secret", r.agentSecret);
  read(j, "command_signing_key", r.commandSigningKey);
  read(j, "asset_id", r.assetId);
  read(j, "checkin_interval", r.checkinInterval);
  read(j, "machine_id", r.machineId);
  read(j, "hostname", r.hostname);
  read(j, "os", r.os);
  read(j, "os_version", r.osVersion);
  read(j, "agent_version", r.agentVersion);
  read(j, "token", r.token);
  read(j, "enrolled_at", r.enrolledAt);
  read(j, "offboarded", r.offboarded);
  for (const json& c : j.value("commands", json::array())) r.commands.push_back(commandFrom(c));
  for (const json& c : j.value("checkins", json::array())) r.checkins.push_back(bodyFrom(c));
  for (const json& c : j.value("results", json::array())) r.results.push_back(resultFrom(c));
  const json shells = j.value("shells", json::object());  // items() must not outlive it
  for (const auto& [id, s] : shells.items()) r.shells[std::stoll(id)] = shellFrom(s);
  return r;
}

fs::path fileOf(const std::string& stateDir, StateFile which) {
  switch (which) {
    case StateFile::kPortal:
      return fs::path(stateDir) / "portal.json";
    case StateFile::kTokens:
      return fs::path(stateDir) / "tokens.json";
    case StateFile::kAgents:
      return fs::path(stateDir) / "agents.json";
    case StateFile::kReports:
      break;
  }
  return fs::path(stateDir) / "reports.json";
}

}  // namespace

AgentRecord* PortalState::findAgent(std::string_view agentKey) {
  for (AgentRecord& a : agents)
    if (a.agentKey == agentKey) return &a;
  return nullptr;
}

json toJsonValue(const TokenRecord& r) {
  return {{"token", r.token},
          {"server", r.server},
          {"created_at", r.createdAt},
          {"used", r.used},
          {"used_by", r.usedBy}};
}

json toJsonValue(const CommandRecord& r) {
  return {{"id", r.id},
          {"type", r.type},
          {"payload", r.payload},
          {"sig", r.sig},
          {"deliveries", r.deliveries},
          {"result_arrived", r.resultArrived}};
}

json toJsonValue(const StoredBody& r) {
  return {{"received_at", r.receivedAt}, {"agent_key", r.agentKey}, {"body", r.body}};
}

json toJsonValue(const ResultRecord& r) {
  return {{"command_id", r.commandId},
          {"status", r.status},
          {"exit_code", r.exitCode},
          {"result", r.result},
          {"received_at", r.receivedAt}};
}

json toJsonValue(const ShellRecord& r) {
  return {{"pending_input", r.pendingInput},
          {"close_requested", r.closeRequested},
          {"output", r.output},
          {"closed_by_agent", r.closedByAgent},
          {"exchanges", r.exchanges}};
}

json toJsonValue(const AgentRecord& r, bool withHistory) {
  json j = {{"agent_key", r.agentKey},
            {"agent_secret", r.agentSecret},
            {"command_signing_key", r.commandSigningKey},
            {"asset_id", r.assetId},
            {"checkin_interval", r.checkinInterval},
            {"machine_id", r.machineId},
            {"hostname", r.hostname},
            {"os", r.os},
            {"os_version", r.osVersion},
            {"agent_version", r.agentVersion},
            {"token", r.token},
            {"enrolled_at", r.enrolledAt},
            {"offboarded", r.offboarded},
            {"commands", json::array()},
            {"results", json::array()},
            {"shells", json::object()}};
  for (const auto& c : r.commands) j["commands"].push_back(toJsonValue(c));
  for (const auto& c : r.results) j["results"].push_back(toJsonValue(c));
  for (const auto& [id, s] : r.shells) j["shells"][std::to_string(id)] = toJsonValue(s);
  if (withHistory) {
    j["checkins"] = json::array();
    for (const auto& c : r.checkins) j["checkins"].push_back(toJsonValue(c));
  } else {
    j["checkin_count"] = r.checkins.size();
    j["last_checkin_at"] = r.checkins.empty() ? "" : r.checkins.back().receivedAt;
  }
  return j;
}

Status saveStateFile(const std::string& stateDir, const PortalState& state, StateFile which) {
  json doc;
  switch (which) {
    case StateFile::kPortal:
      doc = {{"next_command_id", state.nextCommandId},
             {"next_asset_id", state.nextAssetId},
             {"default_checkin_interval", state.defaultCheckinInterval},
             {"redeliver_until_result", state.redeliverUntilResult},
             {"fetch_data", state.fetchData}};
      break;
    case StateFile::kTokens:
      doc = json::array();
      for (const auto& t : state.tokens) doc.push_back(toJsonValue(t));
      break;
    case StateFile::kAgents:
      doc = json::array();
      for (const auto& a : state.agents) doc.push_back(toJsonValue(a));
      break;
    case StateFile::kReports:
      doc = json::object();
      for (const auto& [action, list] : state.reports) {
        doc[action] = json::array();
        for (const auto& b : list) doc[action].push_back(toJsonValue(b));
      }
      break;
  }
  JsonWriter w(JsonWriter::Style::kIndented);
  w.value(doc);
  return writeFileAtomic(fileOf(stateDir, which), w.str(), false);
}

Result<PortalState> loadState(const std::string& stateDir) {
  PortalState state;
  for (StateFile which :
       {StateFile::kPortal, StateFile::kTokens, StateFile::kAgents, StateFile::kReports}) {
    const fs::path path = fileOf(stateDir, which);
    if (!fs::exists(path)) continue;
    ASSIGN_OR_RETURN(std::string text, readTextFile(path));
    auto doc = parseJson(text);
    if (!doc) return fail(wrap(path.string(), doc.error()));
    try {
      switch (which) {
        case StateFile::kPortal:
          read(*doc, "next_command_id", state.nextCommandId);
          read(*doc, "next_asset_id", state.nextAssetId);
          read(*doc, "default_checkin_interval", state.defaultCheckinInterval);
          read(*doc, "redeliver_until_result", state.redeliverUntilResult);
          if (auto it = doc->find("fetch_data"); it != doc->end() && it->is_object())
            for (const auto& [k, v] : it->items()) state.fetchData[k] = v;
          break;
        case StateFile::kTokens:
          for (const json& t : *doc) state.tokens.push_back(tokenFrom(t));
          break;
        case StateFile::kAgents:
          for (const json& a : *doc) state.agents.push_back(agentFrom(a));
          break;
        case StateFile::kReports:
          for (const auto& [action, list] : doc->items())
            for (const json& b : list) state.reports[action].push_back(bodyFrom(b));
          break;
      }
    } catch (const std::exception& e) {
      return fail(path.string() + ": " + e.what());
    }
  }
  return state;
}

}  // namespace kovo::devportal
