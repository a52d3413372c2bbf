// The network_scan command and the netscan printer: sweep each subnet for
// live hosts, add what the ARP table knows, probe every candidate (ports,
// reverse DNS, SNMP identity and LLDP) and classify it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "commands/dispatch.h"
#include "netdiscovery/device.h"
#include "netdiscovery/probe.h"
#include "portal/config.h"

namespace kovo::netdiscovery {

struct ScanSettings {
  ProbeSettings probes;
  DiscoveryTarget snmp;
  std::size_t maxAddresses = 1024;
  std::size_t deviceWorkers = 64;
  // A device worker waits this long for its reverse lookup; a lookup still
  // running then is waited for once the scan's other work is done.
  std::chrono::milliseconds reverseLookupLimit{2000};
};

// One subnet ("" or text that is not CIDR: the local subnet); an empty
// community list stands for "public".
[[nodiscard]] Result<ScanResult> runNetworkScan(const std::string& subnet, std::vector<std::string> communities,
                                                const ScanSettings& settings = {});

// The subnets the portal adds for this agent; none when the request fails
// or the answer does not decode.
std::vector<std::string> fetchExtraSubnets(const portal::Config& config);

using SubnetScanner =
    std::function<Result<ScanResult>(const std::string& subnet, const std::vector<std::string>& communities)>;

commands::Outcome doNetworkScan(const commands::CommandContext& context);
// doNetworkScan with the per-subnet scan given.
commands::Outcome doNetworkScan(const commands::CommandContext& context, const SubnetScanner& scan);

}  // namespace kovo::netdiscovery
