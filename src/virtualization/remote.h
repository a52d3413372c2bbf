// The vmware_poll command: the remote hypervisors the portal assigns to this
// probe, Proxmox VE clusters through their API with an API token and VMware
// vCenter/ESXi through the vSphere Automation REST API, each polled on its
// own and uploaded as one document (the report, or an error record).
//
// Credentials arrive with the target list and live only in the command's
// memory: no report, result, log line or error text carries them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/dispatch.h"
#include "platform/http.h"

namespace kovo::virtualization {

struct VMwareTarget {
  std::int64_t ID = 0;
  std::string Label;
  std::string Kind;  // "proxmox" (exactly) or anything else for vSphere
  std::string Host;
  std::int64_t Port = 0;       // 0: 8006 for Proxmox VE, 443 for vSphere
  std::string Username;        // Proxmox VE: the API token id
  std::string Password;        // Proxmox VE: the token secret
  std::int64_t VerifyTLS = 0;  // only 1 verifies the certificate
};

// The "data" list of the target answer; null or absent is an empty list.
[[nodiscard]] Result<std::vector<VMwareTarget>> parseVMwareTargets(std::string_view body);

// "auth_failed", "unreachable" or "error" for a poller's error text.
std::string classifyPollError(std::string_view errorText);

struct RemotePollSettings {
  std::chrono::milliseconds requestTimeout{25'000};  // per whole request
};

// The client a poll builds for itself: no proxy, no cookies, no redirects
// (they would carry the credential headers along), certificates verified
// only when VerifyTLS is 1.
std::unique_ptr<platform::HttpClient> makePollClient(const VMwareTarget& target,
                                                     const RemotePollSettings& settings);

// "host" or "[v6]" for the URL authority; an error for anything else, which
// could change what the URL names.
[[nodiscard]] Result<std::string> urlHost(std::string_view host);

// Letters, digits and "-._~" as they are, every other byte %XX: a name from
// an answer placed inside a path stays one segment.
std::string pathSegment(std::string_view text);

// The report of a Proxmox VE cluster (without target_id) or the poll's error.
[[nodiscard]] Result<nlohmann::json> proxmoxRESTPoll(const VMwareTarget& target,
                                                     const RemotePollSettings& settings = {});
// The report of a vCenter or ESXi host (without target_id) or the poll's error.
[[nodiscard]] Result<nlohmann::json> vspherePoll(const VMwareTarget& target,
                                                 const RemotePollSettings& settings = {});

// The vmware_poll handler (the payload is ignored).
commands::Outcome doVMwarePoll(const commands::CommandContext& context,
                               const RemotePollSettings& settings = {});

}  // namespace kovo::virtualization
