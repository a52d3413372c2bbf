// The four check-in sections (inventory, telemetry, monitoring, security)
// and their nested records. A default-constructed record is what a collector
// produces when every source failed: empty texts, zeros, and null for the
// lists whose collectors leave them unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace kovo::hoststate {

// One network adapter with a hardware address.
struct NIC {
  std::string Name;
  std::string MAC;  // six lowercase hex pairs joined by colons
  // Left unset when the adapter has no qualifying address, so it writes null.
  std::optional<std::vector<std::string>> IPs;

  bool operator==(const NIC&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct Inventory {
  std::string MachineID;
  std::string Hostname;
  std::string OS;
  std::string OSVersion;
  std::string IPAddress;
  std::string MACAddress;
  std::string SerialNumber;
  std::string Manufacturer;
  std::string Model;
  std::string CPU;
  std::int64_t CPUCores = 0;
  std::int64_t RAMGb = 0;
  std::int64_t DiskTotalGb = 0;
  std::string ServiceTag;          // omitted when empty (Dell only)
  std::string ExpressServiceCode;  // omitted when empty (Dell only)
  std::vector<NIC> NICs;           // omitted when empty, so null and [] never appear
  std::string ScreenConnectGUID;   // omitted when empty

  bool operator==(const Inventory&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct DiskUsage {
  std::string Mount;  // as physicalPartitions gives it, such as C:
  std::int64_t TotalGb = 0;
  std::int64_t UsedGb = 0;
  double Pct = 0;  // already rounded to 2 decimals by the collector

  bool operator==(const DiskUsage&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct Telemetry {
  double CPUPct = 0;
  std::int64_t MemUsedMb = 0;
  std::int64_t MemTotalMb = 0;
  // Filled only with readable volumes; none at all writes null, never [].
  std::optional<std::vector<DiskUsage>> Disks;
  std::int64_t UptimeSec = 0;  // unsigned seconds; int64 holds any real uptime
  std::string LoggedInUser;    // always written, and always empty

  bool operator==(const Telemetry&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct Proc {
  std::int64_t PID = 0;  // a 32-bit process id, widened
  std::string Name;
  double CPUPct = 0;  // lifetime average, rounded to 2 decimals by the collector
  std::int64_t MemMB = 0;

  bool operator==(const Proc&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct Svc {
  std::string Name;
  std::string Status;  // as WMI reports it, such as Stopped

  bool operator==(const Svc&) const = default;
  void writeJson(JsonWriter& w) const;
};

// A listening TCP endpoint, one per local port.
struct Port {
  std::int64_t Port = 0;  // an unsigned 32-bit port number, widened
  // Only listening endpoints are kept, and only TCP listens, so "tcp" is the default.
  std::string Proto = "tcp";
  std::string Process;  // owning image name; empty when unknown

  // The member Port hides the injected class name inside the class.
  bool operator==(const struct Port&) const = default;
  void writeJson(JsonWriter& w) const;
};

struct Monitoring {
  std::int64_t BootTime = 0;  // unsigned Unix seconds; 0 when unknown
  // A failed process listing leaves it unset (null); a listing where nothing
  // qualified is [].
  std::optional<std::vector<Proc>> TopProcesses;
  // Services that should run but do not; none writes null, never [].
  std::optional<std::vector<Svc>> Services;
  // A failed endpoint listing leaves it unset (null); no listener is [].
  std::optional<std::vector<struct Port>> ListeningPorts;
  std::int64_t NetSentMb = 0;
  std::int64_t NetRecvMb = 0;

  bool operator==(const Monitoring&) const = default;
  void writeJson(JsonWriter& w) const;
};

// An answer that could not be obtained is left out of the JSON, not guessed;
// the defaults are the starting values before any tool runs.
struct Security {
  std::optional<bool> FirewallEnabled;
  std::string AVProduct;
  std::optional<bool> AVEnabled;
  std::optional<bool> AVUpToDate;
  std::string DiskEncryption = "unknown";  // "on", "off", "partial" or "unknown"
  std::int64_t PendingPatches = -1;        // -1: not counted (the check-in never counts)

  bool operator==(const Security&) const = default;
  void writeJson(JsonWriter& w) const;
};

}  // namespace kovo::hoststate
