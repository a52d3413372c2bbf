// kovo_netscan_bench: the subnet scan's sweep of a /24 in a network of its
// own (Linux network namespaces): 248 addresses that answer ARP but whose
// replies go nowhere, 5 hosts that refuse and the agent's own address. The
// floor is one wave of the 256 liveness probes, each silent host costing
// five 350 ms attempts: 1.75 s. Side by side, `nmap -sT -T4 -n` over the
// same five ports in the same namespace (when nmap is installed).
//
//   sudo build/linux-release/bin/kovo_netscan_bench [rounds, default 3]
//
// Needs root and iproute2; nothing leaves the namespaces it makes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netdiscovery/probe.h"
#include "netdiscovery/subnet.h"
#include "netns_lab.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  using kovo::testing::NetLab;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (const std::string why = NetLab::unavailableReason(); !why.empty()) {
    std::fprintf(stderr, "kovo_netscan_bench: %s\n", why.c_str());
    return 1;
  }
  NetLab lab;
  const std::string agent = lab.addHost("agent", {"10.214.0.254/24"});
  std::vector<std::string> answering;
  for (int i = 1; i <= 5; ++i) answering.push_back("10.214.0." + std::to_string(i) + "/24");
  lab.addHost("refusers", answering);
  std::vector<std::string> silent;
  for (int i = 6; i <= 253; ++i) silent.push_back("10.214.0." + std::to_string(i) + "/24");
  const std::string dropper = lab.addHost("droppers", silent);
  lab.ip({"-n", dropper, "route", "add", "blackhole", "10.214.0.254/32"});

  const auto hosts = kovo::netdiscovery::hostsIn(*kovo::netdiscovery::parseCidr("10.214.0.0/24"), 1024);
  std::vector<double> ours;
  std::size_t live = 0;
  for (int r = 0; r < rounds; ++r) {
    lab.inside(agent, [&] {
      const auto start = Clock::now();
      live = kovo::netdiscovery::sweep(hosts).size();
      ours.push_back(seconds(start));
    });
  }
  const double floor = 1.75;
  std::printf("sweep of %zu addresses, %zu live: median %.3f s over %d rounds; floor %.2f s; ratio %.3f (target <= 1.1)\n",
              hosts.size(), live, median(ours), rounds, floor, median(ours) / floor);

  if (!kovo::platform::findExecutable("nmap")) {
    std::printf("nmap: not installed (apt-get install nmap for the side-by-side figure)\n");
    return 0;
  }
  std::vector<double> theirs;
  for (int r = 0; r < rounds; ++r) {
    kovo::platform::ProcessSpec launch;
    launch.program = "ip";
    launch.args = NetLab::execIn(agent, {"nmap", "-sT", "-T4", "-n", "-p", "80,443,445,22,135", "10.214.0.0/24"});
    launch.timeout = std::chrono::minutes(10);
    const auto start = Clock::now();
    const auto result = kovo::platform::runProcess(launch);
    theirs.push_back(seconds(start));
    if (!result || result->exitStatus != 0) std::printf("nmap failed\n");
  }
  std::printf("nmap -sT -T4 -n: median %.3f s; ours / nmap %.3f\n", median(theirs), median(ours) / median(theirs));
  return 0;
}
