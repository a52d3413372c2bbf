// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/net_routes.h"

#include "base/text.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

// Standard output only, whatever the tool did: an absent or failing tool
// reads as an empty table.
std::string toolOutput(std::string program, std::vector<std::string> args, std::chrono::milliseconds timeout) {
  ProcessSpec launch;
  launch.program = std::move(program);
  launch.args = std::move(args);
  launch.timeout = timeout;
  auto r = runProcess(launch);
  return r ? r->output : std::string();
}

}  // namespace

std::string neighbourTableText() { return toolOutput("arp", {"-a"}, std::chrono::seconds(12)); }

std::string defaultGateway() {
  return std::string(trimSpace(toolOutput(
      "powershell",
      {"-NoProfile", "-Command",
       "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object -First 1).NextHop"},
      std::chrono::seconds(6))));
}

std::optional<std::string> reverseLookup(const std::string& ipv4) {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  std::optional<std::string> name;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) == 1) {
    wchar_t host[NI_MAXHOST];
    if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, NI_MAXHOST, nullptr, 0,
                       NI_NAMEREQD) == 0) {
      name = win::fromWide(host);
    }
  }
  ::WSACleanup();
  return name;
}

void ensureOpenFileLimit(std::uint64_t) {}

}  // namespace kovo::platform
