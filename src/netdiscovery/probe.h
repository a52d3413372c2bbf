// TCP liveness and port probes: non-blocking connects with deadlines on
// one event loop per call, never a thread per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kovo::netdiscovery {

struct ProbeSettings {
  std::vector<std::uint16_t> livenessPorts{80, 443, 445, 22, 135};
  std::chrono::milliseconds livenessTimeout{350};
  std::size_t sweepWorkers = 256;
  std::vector<std::uint16_t> scanPorts{22, 80, 443, 445, 3389, 515, 631, 9100, 161, 53, 8080, 139, 23, 21, 554, 1883};
  std::chrono::milliseconds portTimeout{400};
};

// The addresses that accepted or refused a connection on a liveness port,
// in the order their probes ended. Each host's ports are tried one after
// another; at most sweepWorkers hosts are probed at once.
std::vector<std::string> sweep(const std::vector<std::string>& addresses, const ProbeSettings& settings = {});

// The ports of the scan list that accepted a connection, ascending; all
// are tried at once.
std::vector<int> scanPorts(const std::string& address, const ProbeSettings& settings = {});

}  // namespace kovo::netdiscovery
