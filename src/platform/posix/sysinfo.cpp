// The Linux system metrics: /proc, /sys and /etc through the parsers of
// proc_parse.h, plus the few system calls that have no file (uname, statvfs,
// getifaddrs, sysconf).
#include "platform/sysinfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/posix/errors.h"
#include "platform/posix/proc_parse.h"

namespace kovo::platform {

namespace {

using posix::errnoText;

Error callError(std::string_view call, int err) {
  return Error(std::string(call) + ": " + errnoText(err));
}

// The first file of the list that can be read.
Result<std::string> readFirst(std::initializer_list<const char*> paths) {
  std::optional<Error> first;
  for (const char* path : paths) {
    auto text = readFile(path);
    if (text) return text;
    if (!first) first = text.error();
  }
  return fail(*first);
}

class Dir {
 public:
  explicit Dir(const char* path) : dir_(::opendir(path)) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }
  int fd() const { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

// The pid a /proc entry names, or nothing for the other entries.
std::optional<std::uint32_t> pidOf(const dirent& entry) {
  const auto pid = posix::parseUnsigned(entry.d_name);
  if (!pid || *pid == 0 || *pid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

std::string procPath(std::uint32_t pid, std::string_view file) {
  std::string path = "/proc/" + std::to_string(pid);
  if (!file.empty()) path.append("/").append(file);
  return path;
}

// The name of a process from its parsed stat; cmdline is read only when the
// comm may have been cut short.
std::string imageName(std::uint32_t pid, const posix::PidStat& stat) {
  if (stat.comm.size() != 15) return stat.comm;
  const auto cmdline = readFile(procPath(pid, "cmdline"));
  return cmdline ? posix::processImageName(stat.comm, *cmdline) : stat.comm;
}

// uid -> account name for one listing; unknown accounts read as the number.
class OwnerNames {
 public:
  const std::string& name(uid_t uid) {
    auto it = names_.find(uid);
    if (it != names_.end()) return it->second;
    return names_.emplace(uid, lookUp(uid)).first->second;
  }

 private:
  static std::string lookUp(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    while (true) {
      const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc == 0 && found != nullptr && found->pw_name != nullptr) return found->pw_name;
      return std::to_string(uid);
    }
  }

  std::unordered_map<uid_t, std::string> names_;
};

// The first process holding each wanted socket inode, from the fd links of
// every process the caller may look into. Stops once all are found.
std::unordered_map<std::uint64_t, std::uint32_t> socketOwners(
    const std::unordered_set<std::uint64_t>& wanted) {
  std::unordered_map<std::uint64_t, std::uint32_t> owners;
  Dir proc("/proc");
  if (proc.get() == nullptr) return owners;
  char target[64];
  while (const dirent* procEntry = ::readdir(proc.get())) {
    const auto pid = pidOf(*procEntry);
    if (!pid) continue;
    // Other users' fd folders refuse to open without root; those stay unknown.
    Dir fds(procPath(*pid, "fd").c_str());
    if (fds.get() == nullptr) continue;
    while (const dirent* entry = ::readdir(fds.get())) {
      if (entry->d_name[0] == '.') continue;
      const ssize_t n = ::readlinkat(fds.fd(), entry->d_name, target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
      const auto inode =
          posix::parseSocketLink(std::string_view(target, static_cast<std::size_t>(n)));
      if (!inode || !wanted.contains(*inode)) continue;
      owners.emplace(*inode, *pid);
      if (owners.size() == wanted.size()) return owners;
    }
  }
  return owners;
}

std::string formatAddress(const sockaddr* addr, const sockaddr* mask) {
  char text[INET6_ADDRSTRLEN] = {};
  std::string_view maskBytes;
  int hostBits = 0;
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return {};
    if (mask != nullptr) {
      const auto* m = reinterpret_cast<const sockaddr_in*>(mask);
      maskBytes = {reinterpret_cast<const char*>(&m->sin_addr), sizeof m->sin_addr};
    }
    hostBits = 32;
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    // inet_ntop leaves out the scope, which link-local addresses would carry.
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return {};
    if (mask != nullptr) {
      const auto* m = reinterpret_cast<const sockaddr_in6*>(mask);
      maskBytes = {reinterpret_cast<const char*>(&m->sin6_addr), sizeof m->sin6_addr};
    }
    hostBits = 128;
  }
  const int prefix = mask != nullptr ? posix::prefixLength(maskBytes) : hostBits;
  return std::string(text) + "/" + std::to_string(prefix);
}

}  // namespace

Result<HostInfo> hostInfo() {
  utsname uts{};
  if (::uname(&uts) != 0) return fail(callError("uname", errno));
  HostInfo info;
  char name[HOST_NAME_MAX + 1] = {};
  info.hostname = ::gethostname(name, sizeof name - 1) == 0 ? name : uts.nodename;
  const auto release = readFirst({"/etc/os-release", "/usr/lib/os-release"});
  info.os = posix::parseOsRelease(release ? std::string_view(*release) : std::string_view());
  info.osVersion = uts.release;
  return info;
}

Result<std::string> machineGuid() {
  ASSIGN_OR_RETURN(const std::string text,
                   readFirst({"/etc/machine-id", "/var/lib/dbus/machine-id"}));
  return posix::formatMachineId(text);
}

Result<std::string> processorName() {
  ASSIGN_OR_RETURN(const std::string text, readFile("/proc/cpuinfo"));
  auto model = posix::parseCpuInfoModel(text);
  if (!model) return fail("/proc/cpuinfo names no processor model");
  return *model;
}

std::uint32_t logicalProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n >= 1 ? static_cast<std::uint32_t>(n) : 0;
}

Result<MemoryStatus> memoryStatus() {
  ASSIGN_OR_RETURN(const std::string text, readFile("/proc/meminfo"));
  const auto status = posix::parseMeminfo(text);
  if (!status) return fail("/proc/meminfo has no MemTotal");
  return *status;
}

Result<FirmwareIdentity> firmwareIdentity() {
  constexpr std::string_view kDir = "/sys/class/dmi/id";
  struct stat st;
  if (::stat(kDir.data(), &st) != 0)
    return fail("stat " + std::string(kDir) + ": " + errnoText(errno));
  // Each field on its own: product_serial is readable by root only.
  const auto field = [&](std::string_view name) {
    const auto text = readFile(std::string(kDir) + "/" + std::string(name));
    return text ? std::string(trimSpace(*text)) : std::string();
  };
  return FirmwareIdentity{field("sys_vendor"), field("product_name"), field("product_serial")};
}

Result<std::vector<Partition>> partitions() {
  ASSIGN_OR_RETURN(const std::string mounts, readFile("/proc/self/mounts"));
  const auto filesystems = readFile("/proc/filesystems");
  const std::vector<std::string> blockTypes =
      filesystems ? posix::parseFilesystems(*filesystems) : std::vector<std::string>{};
  return posix::physicalPartitions(posix::parseMounts(mounts), blockTypes);
}

Result<VolumeSpace> volumeSpace(const std::string& mount) {
  struct statvfs vfs;
  if (::statvfs(mount.c_str(), &vfs) != 0)
    return fail("statvfs " + mount + ": " + errnoText(errno));
  VolumeSpace space;
  space.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  space.freeBytes = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  return space;
}

Result<std::vector<NetworkAdapter>> networkAdapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(callError("getifaddrs", errno));
  std::vector<NetworkAdapter> adapters;
  std::unordered_map<std::string, std::size_t> index;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    auto [it, added] = index.emplace(ifa->ifa_name, adapters.size());
    if (added) adapters.push_back({ifa->ifa_name, {}, {}});
    NetworkAdapter& adapter = adapters[it->second];
    adapter.up = (ifa->ifa_flags & IFF_UP) != 0;
    adapter.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    if (ifa->ifa_addr == nullptr) continue;
    switch (ifa->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        if (ll->sll_halen == 6) {
          adapter.mac = hardwareAddressText({reinterpret_cast<const char*>(ll->sll_addr), 6});
        }
        break;
      }
      case AF_INET:
      case AF_INET6:
        if (auto text = formatAddress(ifa->ifa_addr, ifa->ifa_netmask); !text.empty()) {
          adapter.addresses.push_back(std::move(text));
        }
        break;
      default:
        break;
    }
  }
  ::freeifaddrs(list);
  return adapters;
}

Result<CpuTimes> cpuTimes() {
  ASSIGN_OR_RETURN(const std::string text, readFile("/proc/stat"));
  const auto times = posix::parseProcStatCpu(text);
  if (!times) return fail("/proc/stat has no cpu line");
  return *times;
}

Result<std::uint64_t> uptimeSeconds() {
  ASSIGN_OR_RETURN(const std::string text, readFile("/proc/uptime"));
  const auto seconds = posix::parseUptime(text);
  if (!seconds) return fail("/proc/uptime is not a number of seconds");
  return *seconds;
}

Result<std::vector<ProcessInfo>> processes(ProcessQuery query) {
  Dir proc("/proc");
  if (proc.get() == nullptr) return fail("open /proc: " + errnoText(errno));
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const double ticks = ticksPerSecond > 0 ? static_cast<double>(ticksPerSecond) : 100.0;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const auto pageBytes = static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
  const auto procStat = readFile("/proc/stat");
  const auto bootTime = procStat ? posix::parseBootTime(*procStat) : std::nullopt;
  OwnerNames owners;

  std::vector<ProcessInfo> list;
  while (const dirent* entry = ::readdir(proc.get())) {
    const auto pid = pidOf(*entry);
    if (!pid) continue;
    ProcessInfo info;
    info.pid = *pid;
    // Read stat before the owner: a process that vanished in between is skipped.
    const auto text = readFile(procPath(info.pid, "stat"));
    if (!text) continue;
    const auto pidStat = posix::parseProcPidStat(*text);
    if (!pidStat) continue;
    info.name = imageName(info.pid, *pidStat);
    info.cpuSeconds = static_cast<double>(pidStat->utime + pidStat->stime) / ticks;
    if (bootTime) {
      info.createdAtUnix =
          static_cast<double>(*bootTime) + static_cast<double>(pidStat->startTime) / ticks;
    }
    const auto statm = readFile(procPath(info.pid, "statm"));
    const auto resident = statm ? posix::parseStatmResident(*statm) : std::nullopt;
    info.workingSetBytes = resident.value_or(pidStat->rssPages) * pageBytes;
    if (query.owner) {
      struct stat st;
      if (::fstatat(proc.fd(), entry->d_name, &st, 0) == 0) info.owner = owners.name(st.st_uid);
    }
    list.push_back(std::move(info));
  }
  return list;
}

Result<std::string> processName(std::uint32_t pid) {
  const std::string path = procPath(pid, "stat");
  ASSIGN_OR_RETURN(const std::string text, readFile(path));
  const auto pidStat = posix::parseProcPidStat(text);
  if (!pidStat) return fail(path + " is not readable as process status");
  return imageName(pid, *pidStat);
}

Result<std::vector<Endpoint>> endpoints() {
  struct Table {
    const char* path;
    Protocol protocol;
    bool ipv6;
  };
  static constexpr Table kTables[] = {{"/proc/net/tcp", Protocol::kTcp, false},
                                      {"/proc/net/tcp6", Protocol::kTcp, true},
                                      {"/proc/net/udp", Protocol::kUdp, false},
                                      {"/proc/net/udp6", Protocol::kUdp, true}};
  std::vector<posix::NetEntry> entries;
  std::optional<Error> firstError;
  bool anyTcp = false;
  for (const Table& table : kTables) {
    const auto text = readFile(table.path);
    if (!text) {
      // A kernel without IPv6 has no tcp6 and udp6.
      if (!firstError) firstError = text.error();
      continue;
    }
    anyTcp = anyTcp || table.protocol == Protocol::kTcp;
    auto parsed = posix::parseNetTable(*text, table.protocol, table.ipv6);
    entries.insert(entries.end(), std::make_move_iterator(parsed.begin()),
                   std::make_move_iterator(parsed.end()));
  }
  // Without a TCP table the listing would read as "nothing listens".
  if (!anyTcp) return fail(*firstError);

  // Sockets in TIME_WAIT and the like belong to no process (inode 0); only
  // the others are worth the scan of every fd.
  std::unordered_set<std::uint64_t> wanted;
  for (const auto& e : entries) {
    if (e.inode != 0) wanted.insert(e.inode);
  }
  const auto owners =
      wanted.empty() ? std::unordered_map<std::uint64_t, std::uint32_t>{} : socketOwners(wanted);
  std::vector<Endpoint> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    if (const auto it = owners.find(e.inode); it != owners.end()) e.endpoint.pid = it->second;
    out.push_back(std::move(e.endpoint));
  }
  return out;
}

Result<NetCounters> netCounters() {
  ASSIGN_OR_RETURN(const std::string text, readFile("/proc/net/dev"));
  return posix::parseNetDev(text);
}

}  // namespace kovo::platform
