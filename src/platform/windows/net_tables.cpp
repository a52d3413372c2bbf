// The IP Helper side of the system-metrics facility: adapters, the TCP and
// UDP endpoint tables and the interface counters.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstdint>
#include <vector>

#include "platform/sysinfo.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

// Winsock must be started before inet_ntop may be called; WSAStartup
// counts, so this neither disturbs nor depends on other users in the process.
struct WinsockScope {
  bool started = false;
  WinsockScope() {
    WSADATA data{};
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  WinsockScope(const WinsockScope&) = delete;
  WinsockScope& operator=(const WinsockScope&) = delete;
  ~WinsockScope() {
    if (started) ::WSACleanup();
  }
};

std::string addressText(int family, const void* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, address, buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::string sockaddrText(const SOCKET_ADDRESS& a) {
  if (a.lpSockaddr == nullptr) return {};
  if (a.lpSockaddr->sa_family == AF_INET) {
    return addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(a.lpSockaddr)->sin_addr);
  }
  if (a.lpSockaddr->sa_family == AF_INET6) {
    // The scope id lives in the sockaddr, not the address, so no "%n" suffix.
    return addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a.lpSockaddr)->sin6_addr);
  }
  return {};
}

// A buffer aligned for the tables' 64-bit members.
using TableBuffer = std::vector<std::uint64_t>;

void resizeBytes(TableBuffer& buf, ULONG bytes) {
  buf.resize((static_cast<std::size_t>(bytes) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
}

// One endpoint table, retried while it grows between calls. Returns the
// error code of the last attempt.
template <class Read>
DWORD readTable(TableBuffer& buf, Read read) {
  ULONG size = 16 * 1024;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    resizeBytes(buf, size);
    rc = read(buf.data(), &size);
    size += 4096;  // room for rows added meanwhile
  }
  return rc;
}

std::uint32_t portOf(DWORD raw) { return ::ntohs(static_cast<u_short>(raw & 0xFFFF)); }

std::string tcpStateName(DWORD state) {
  switch (state) {
    case MIB_TCP_STATE_CLOSED:
      return "CLOSED";
    case MIB_TCP_STATE_LISTEN:
      return "LISTEN";
    case MIB_TCP_STATE_SYN_SENT:
      return "SYN_SENT";
    case MIB_TCP_STATE_SYN_RCVD:
      return "SYN_RECV";
    case MIB_TCP_STATE_ESTAB:
      return "ESTABLISHED";
    case MIB_TCP_STATE_FIN_WAIT1:
      return "FIN_WAIT1";
    case MIB_TCP_STATE_FIN_WAIT2:
      return "FIN_WAIT2";
    case MIB_TCP_STATE_CLOSE_WAIT:
      return "CLOSE_WAIT";
    case MIB_TCP_STATE_CLOSING:
      return "CLOSING";
    case MIB_TCP_STATE_LAST_ACK:
      return "LAST_ACK";
    case MIB_TCP_STATE_TIME_WAIT:
      return "TIME_WAIT";
    case MIB_TCP_STATE_DELETE_TCB:
      return "DELETE_TCB";
    default:
      return "UNKNOWN";
  }
}

Endpoint endpoint(Protocol protocol, bool ipv6, std::string address, DWORD port, DWORD pid) {
  Endpoint e;
  e.protocol = protocol;
  e.ipv6 = ipv6;
  e.localAddress = std::move(address);
  e.localPort = portOf(port);
  e.pid = pid;
  return e;
}

}  // namespace

Result<std::vector<NetworkAdapter>> networkAdapters() {
  const WinsockScope winsock;
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  TableBuffer buf;
  ULONG size = 15 * 1024;  // enough for most hosts in one call
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    resizeBytes(buf, size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<NetworkAdapter> adapters;
  if (rc == ERROR_NO_DATA) return adapters;
  if (rc != NO_ERROR) return fail("GetAdaptersAddresses: " + win::errorText(rc));
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr;
       a = a->Next) {
    NetworkAdapter adapter;
    if (a->FriendlyName != nullptr) adapter.name = win::fromWide(a->FriendlyName);
    adapter.up = a->OperStatus == IfOperStatusUp;
    adapter.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    if (a->PhysicalAddressLength == 6) adapter.mac = hardwareAddressText({reinterpret_cast<const char*>(a->PhysicalAddress), 6});
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      std::string text = sockaddrText(u->Address);
      if (text.empty()) continue;
      adapter.addresses.push_back(text + "/" + std::to_string(u->OnLinkPrefixLength));
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

Result<std::vector<Endpoint>> endpoints() {
  const WinsockScope winsock;
  std::vector<Endpoint> out;
  int readable = 0, tcpReadable = 0;
  DWORD lastError = NO_ERROR;
  TableBuffer buf;
  const auto note = [&](DWORD rc) {
    if (rc == NO_ERROR) {
      ++readable;
      return true;
    }
    lastError = rc;
    return false;
  };

  const auto tcp = [&](ULONG family) {
    return readTable(buf, [family](void* table, ULONG* size) {
      return ::GetExtendedTcpTable(table, size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    });
  };
  const auto udp = [&](ULONG family) {
    return readTable(buf, [family](void* table, ULONG* size) {
      return ::GetExtendedUdpTable(table, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
    });
  };

  if (note(tcp(AF_INET))) {
    ++tcpReadable;
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = t->table[i];
      Endpoint e = endpoint(Protocol::kTcp, false, addressText(AF_INET, &r.dwLocalAddr),
                            r.dwLocalPort, r.dwOwningPid);
      e.state = tcpStateName(r.dwState);
      out.push_back(std::move(e));
    }
  }
  if (note(tcp(AF_INET6))) {
    ++tcpReadable;
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
      Endpoint e = endpoint(Protocol::kTcp, true, addressText(AF_INET6, r.ucLocalAddr),
                            r.dwLocalPort, r.dwOwningPid);
      e.state = tcpStateName(r.dwState);
      out.push_back(std::move(e));
    }
  }
  if (note(udp(AF_INET))) {
    const auto* t = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_UDPROW_OWNER_PID& r = t->table[i];
      out.push_back(endpoint(Protocol::kUdp, false, addressText(AF_INET, &r.dwLocalAddr),
                             r.dwLocalPort, r.dwOwningPid));
    }
  }
  if (note(udp(AF_INET6))) {
    const auto* t = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_UDP6ROW_OWNER_PID& r = t->table[i];
      out.push_back(endpoint(Protocol::kUdp, true, addressText(AF_INET6, r.ucLocalAddr),
                             r.dwLocalPort, r.dwOwningPid));
    }
  }
  if (readable == 0) return fail("TCP and UDP tables: " + win::errorText(lastError));
  // Without a TCP table the listing would read as "nothing listens".
  if (tcpReadable == 0) return fail("TCP tables: " + win::errorText(lastError));
  return out;
}

Result<NetCounters> netCounters() {
  MIB_IF_TABLE2* table = nullptr;
  const DWORD rc = ::GetIfTable2(&table);
  if (rc != NO_ERROR) return fail("GetIfTable2: " + win::errorText(rc));
  NetCounters sum;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    // A filter driver's row repeats the counters of the adapter beneath it.
    if (row.InterfaceAndOperStatusFlags.FilterInterface) continue;
    sum.receivedBytes += row.InOctets;
    sum.sentBytes += row.OutOctets;
  }
  ::FreeMibTable(table);
  return sum;
}

}  // namespace kovo::platform
