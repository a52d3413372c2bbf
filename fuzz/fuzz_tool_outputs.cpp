// The network_perf readers of tool output: ping's summary lines (every
// Windows language, iputils, BSD), the speed-test client's JSON and iperf3's
// JSON, and the iperf3 server text.
#include "fuzz_input.h"
#include "traffic/net_perf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = kovo::traffic;
  const auto [selector, text] = kovo::fuzz::select(data, size, 4);
  switch (selector) {
    case 0: {
      const t::PingResult r = t::parsePingOutput(text);
      kovo::fuzz::require(r.lossPct >= 0, "loss is never negative");
      kovo::fuzz::require(r.latencyMs >= 0, "latency is never negative");
      if (text.empty()) kovo::fuzz::require(r == t::PingResult{100, 0}, "empty output is all lost");
      break;
    }
    case 1: {
      const t::SpeedtestResult r = t::parseSpeedtestOutput(text);
      kovo::fuzz::require(r.ok == (r.downloadMbps != 0 || r.uploadMbps != 0),
                          "success means a value");
      break;
    }
    case 2: {
      const t::IperfResult r = t::parseIperf3Output(text);
      kovo::fuzz::require(r.ok == (r.mbps != 0), "success means a value");
      break;
    }
    default: {
      const t::IperfServer s = t::splitIperfServer(text);
      kovo::fuzz::require(!s.port.empty() || (!text.empty() && text.back() == ':'),
                          "the port is given or defaulted");
      kovo::fuzz::require(s.host.size() + s.port.size() <= text.size() + 4, "nothing made up");
      break;
    }
  }
  return 0;
}
