// The proxmox_scan command: the Proxmox VE node the agent runs on, read
// through the local tools (pvesh, qm, pct, pveversion, pvecm) and uploaded
// as one virtualization report. Tools that fail or are missing only leave
// their part of the report out; only the upload can fail the command.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"

namespace kovo::virtualization {

// One entry of "pvesh get /cluster/resources". Storage entries carry their
// sizes as maxdisk/disk; total/used are read as well, for tools that give them.
struct PveResource {
  std::string type, node;
  std::int64_t vmid = 0;
  std::string name, status;
  double maxcpu = 0;
  std::int64_t maxmem = 0, mem = 0, maxdisk = 0, disk = 0, uptime = 0;
  std::string storage;
  std::int64_t total = 0, used = 0;
};

struct NodeStatus {
  std::int64_t cpus = 0;
  std::int64_t memTotal = 0, memUsed = 0;
};

struct NodeStorage {
  std::string storage, type;
  std::int64_t total = 0, used = 0;
};

struct SnapshotEntry {
  std::string name;
  std::int64_t snaptime = 0;
};

struct ClusterStatus {
  std::optional<bool> quorate;
  std::optional<std::string> cluster;
};

// --- readers of the tools' output (pure) -----------------------------------

// The whole listing, or nothing: a warning line, a member of the wrong type
// or anything else that keeps it from decoding gives an empty list.
std::vector<PveResource> parseClusterResources(std::string_view output);
std::optional<NodeStatus> parseNodeStatus(std::string_view output);
std::optional<std::vector<NodeStorage>> parseNodeStorage(std::string_view output);
std::vector<SnapshotEntry> parseSnapshots(std::string_view output);

// Guest objects from "qm list" and "pct list" (heading and odd lines skipped).
std::vector<nlohmann::json> parseQmList(std::string_view output, std::string_view node);
std::vector<nlohmann::json> parsePctList(std::string_view output, std::string_view node);

// "pvecm status": quorate from the "Quorate:" line whatever the blanks after
// the colon (unset for empty output), cluster from the last "Name:" line.
ClusterStatus parseClusterStatus(std::string_view output);

// The host name cut before its first dot (a name starting with a dot whole).
std::string localNodeName(std::string_view hostname);

// --- the scan ----------------------------------------------------------------

// Whether pvesh is on the program search path.
bool hasProxmox();

// Virtual machines from qm list, then containers from pct list.
std::vector<nlohmann::json> proxmoxLocalGuests(const std::string& node);

struct LocalScan {
  nlohmann::json report;
  bool localFallback = false;
};
LocalScan scanLocalProxmox(const std::string& node);

struct ProxmoxScanSettings {
  // The computer's host name; the node is its first label.
  std::function<std::string()> hostname;
};

// The proxmox_scan handler (the payload is ignored).
commands::Outcome doProxmoxScan(const commands::CommandContext& context,
                                const ProxmoxScanSettings& settings = {});

}  // namespace kovo::virtualization
