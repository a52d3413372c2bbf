#include "netdiscovery/neighbours.h"

#include "base/text.h"
#include "netdiscovery/classify.h"
#include "platform/net_routes.h"

namespace kovo::netdiscovery {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Greedy runs of 1..max characters, each followed by a separator but the
// last: giving back characters never lets such a group match where the
// longest run did not, so the leftmost match is found without backtracking.
template <class Part, class Sep>
std::string_view firstMatch(std::string_view line, int groups, std::size_t max, Part part, Sep separator) {
  for (std::size_t start = 0; start < line.size(); ++start) {
    std::size_t i = start;
    bool ok = true;
    for (int g = 0; g < groups && ok; ++g) {
      std::size_t n = 0;
      while (n < max && i + n < line.size() && part(line[i + n])) ++n;
      if (n == 0) {
        ok = false;
        break;
      }
      i += n;
      if (g + 1 < groups) {
        if (i >= line.size() || !separator(line[i])) {
          ok = false;
          break;
        }
        ++i;
      }
    }
    if (ok) return line.substr(start, i - start);
  }
  return {};
}

}  // namespace

std::map<std::string, std::string> parseArpTable(std::string_view text) {
  std::map<std::string, std::string> table;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const auto ip = firstMatch(line, 4, 3, isDigit, [](char c) { return c == '.'; });
    const auto mac = firstMatch(line, 6, 2, isHex, [](char c) { return c == ':' || c == '-'; });
    if (ip.empty() || mac.empty()) continue;
    std::string normal = normMAC(std::string(mac));
    if (isBroadcastOrMcast(std::string(ip), normal)) continue;
    table[std::string(ip)] = std::move(normal);
  }
  return table;
}

std::map<std::string, std::string> readARPTable() { return parseArpTable(platform::neighbourTableText()); }

std::string defaultGateway() { return platform::defaultGateway(); }

}  // namespace kovo::netdiscovery
