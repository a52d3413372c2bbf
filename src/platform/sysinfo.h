// The system-metrics facility: what the host-state collectors read from the
// operating system itself, without starting any tool.
//
// Windows reads Win32 and IP Helper (GetSystemTimes, GlobalMemoryStatusEx,
// the drive-letter calls, GetAdaptersAddresses, Toolhelp and the process
// calls, GetExtendedTcpTable/GetExtendedUdpTable, GetIfTable2), the registry
// through its 64-bit view and WMI for the processor name. Linux reads /proc,
// /sys and /etc; docs/architecture.md lists every source.
//
// Each call is independent and cheap to fail: the collectors turn an error
// into an empty field, so the texts only need to say what was not readable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::platform {

struct HostInfo {
  std::string hostname;
  // Windows: the product name after the naming rules below, such as
  // "Microsoft Windows 11 Pro". Linux: PRETTY_NAME of /etc/os-release.
  std::string os;
  // Windows: "10.0.22631.4460 Build 22631.4460". Linux: the kernel release
  // as uname gives it, such as "6.1.0-18-amd64".
  std::string osVersion;
};
[[nodiscard]] Result<HostInfo> hostInfo();

// The Windows naming rules, here so both builds can test them:
// "Windows 10" becomes "Windows 11" once when the build is above 21999,
// "Microsoft " is prefixed unless the name already begins with "Microsoft",
// CSDVersion, when the value exists, follows after a blank, and every word's first
// letter is upper-cased.
std::string windowsOsName(std::string productName, std::uint32_t currentBuild,
                          const std::optional<std::string>& csdVersion);
// "%d.%d.%d.%d Build %d.%d": major, minor, build, UBR, build, UBR.
std::string windowsOsVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                             std::uint32_t ubr);

// Windows: the MachineGuid value of the Cryptography key as stored. Linux:
// /etc/machine-id (32 hex digits) written as a lower-case 8-4-4-4-12 GUID.
[[nodiscard]] Result<std::string> machineGuid();

// Windows: Name of the first Win32_Processor. Linux: the first "model name"
// of /proc/cpuinfo.
[[nodiscard]] Result<std::string> processorName();

std::uint32_t logicalProcessorCount();  // 0 when unknown

struct MemoryStatus {
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
};
[[nodiscard]] Result<MemoryStatus> memoryStatus();

// Manufacturer, model and serial number from the firmware tables, for hosts
// without the Windows management tools (Linux: /sys/class/dmi/id; the serial
// is readable by root only). Windows answers through the tools instead and
// returns an error here.
struct FirmwareIdentity {
  std::string manufacturer;
  std::string model;
  std::string serial;
};
[[nodiscard]] Result<FirmwareIdentity> firmwareIdentity();

struct Partition {
  std::string mount;   // Windows "C:", Linux the mount point
  std::string fsType;  // as the system names it: "NTFS", "ext4", "tmpfs"
};
// Windows: every drive letter whose drive is removable, fixed, network or
// optical and answers a volume-information query (a DVD drive without a
// disc does not). Linux: the mounts of block-device and network file
// systems, in mount-table order. An error means the listing itself failed.
[[nodiscard]] Result<std::vector<Partition>> partitions();

struct VolumeSpace {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;  // all free bytes, not only those the caller may use
};
[[nodiscard]] Result<VolumeSpace> volumeSpace(const std::string& mount);

// Hardware-address bytes as lowercase hex pairs joined by colons; all zeros
// (no address at all) and no bytes give an empty text.
std::string hardwareAddressText(std::string_view bytes);

struct NetworkAdapter {
  std::string name;
  std::string mac;  // six lowercase hex pairs joined by colons; empty when it has none
  std::vector<std::string> addresses;  // "address/prefix length", IPv4 and IPv6
  bool up = false;        // administratively up (Windows: operational status up)
  bool loopback = false;
};
// In the order the system lists them.
[[nodiscard]] Result<std::vector<NetworkAdapter>> networkAdapters();

// Machine-wide CPU time, in any unit, summed over all processors.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
[[nodiscard]] Result<CpuTimes> cpuTimes();

[[nodiscard]] Result<std::uint64_t> uptimeSeconds();

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;  // image name; empty when unreadable
  std::optional<double> cpuSeconds;     // user plus kernel time used so far
  std::optional<double> createdAtUnix;  // creation time, Unix seconds
  std::optional<std::uint64_t> workingSetBytes;
  std::string owner;  // filled only when asked for; empty when unreadable
};
struct ProcessQuery {
  bool owner = false;  // resolving account names is the costly part
};
// Every process the caller may see; an error only when the listing failed.
[[nodiscard]] Result<std::vector<ProcessInfo>> processes(ProcessQuery query = {});

// The image name of one process.
[[nodiscard]] Result<std::string> processName(std::uint32_t pid);

enum class Protocol { kTcp, kUdp };
struct Endpoint {
  Protocol protocol = Protocol::kTcp;
  bool ipv6 = false;
  std::string localAddress;
  std::uint32_t localPort = 0;
  std::string state;  // "LISTEN", "ESTABLISHED", ...; empty for UDP
  std::uint32_t pid = 0;  // 0 when unknown
};
// TCP over IPv4, TCP over IPv6, UDP over IPv4, UDP over IPv6, each in the
// system's table order. An error when no TCP table could be read (one
// missing family, as on a host without IPv6, is not an error).
[[nodiscard]] Result<std::vector<Endpoint>> endpoints();

struct NetCounters {
  std::uint64_t sentBytes = 0;
  std::uint64_t receivedBytes = 0;
};
// Summed over all adapters since boot. Windows leaves out the filter rows of
// the interface table, which repeat their adapter's counters; Linux leaves
// out the loopback device, whose Windows counterpart counts nothing.
[[nodiscard]] Result<NetCounters> netCounters();

}  // namespace kovo::platform
