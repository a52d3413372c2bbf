// Hex dumps (as net-snmp's -d prints them) to bytes, for packet fixtures.
#pragma once

#include <string>
#include <string_view>

namespace kovo::snmp::testing {

inline std::string bytesFromHex(std::string_view dump) {
  std::string out;
  int high = -1;
  for (const char c : dump) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

}  // namespace kovo::snmp::testing
