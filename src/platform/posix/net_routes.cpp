#include "platform/net_routes.h"

#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "platform/fs.h"

namespace kovo::platform {

std::string neighbourTableText() {
  auto text = readFile("/proc/net/arp");
  return text ? procnet::completeArpRows(*text) : std::string();
}

std::string defaultGateway() {
  auto text = readFile("/proc/net/route");
  return text ? procnet::defaultGatewayFromRoutes(*text) : std::string();
}

std::optional<std::string> reverseLookup(const std::string& ipv4) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) return std::nullopt;
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return std::nullopt;
  }
  return std::string(host);
}

void ensureOpenFileLimit(std::uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kovo::platform
