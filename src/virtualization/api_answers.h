// Readers of the hypervisor API answers and the report pieces built from
// them (pure, so a table of captured answers and the fuzzer reach them
// without a server).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovo::virtualization {

// --- Proxmox VE ----------------------------------------------------------------

// The "data" list of objects of an answer; nothing for any other shape
// (a null or absent data included). A null entry reads as an empty object.
std::optional<std::vector<nlohmann::json>> proxmoxDataList(std::string_view body);

struct ProxmoxCluster {
  std::string nodeName;  // the first node entry's name, empty without one
  std::int64_t cpuCores = 0, memTotalMb = 0, memUsedMb = 0;
  nlohmann::json guests = nlohmann::json::array();
  nlohmann::json storage = nlohmann::json::array();
};
// The walk over /cluster/resources: every node's guests and storage.
ProxmoxCluster proxmoxClusterFromResources(const std::vector<nlohmann::json>& resources);

// Snapshot objects for one guest from its snapshot list ("current" left out).
std::vector<nlohmann::json> proxmoxSnapshots(const nlohmann::json& guest,
                                             const std::vector<nlohmann::json>& entries);

// --- vSphere -----------------------------------------------------------------------

// The session identifier of a session answer: a JSON string, the "value"
// text of an object, or a body that is no JSON without surrounding blanks
// and double quotes. Empty when none reads or it holds a control character
// (it goes into a header).
std::string vsphereSessionId(std::string_view body);

// A list of objects, bare or as the "value" of an object; nothing otherwise.
std::optional<std::vector<nlohmann::json>> vsphereList(std::string_view body);

// A detail object, the "value" object when it has one; nothing otherwise.
std::optional<nlohmann::json> vsphereDetail(std::string_view body);

// Bytes of the machine's disks in a detail ("disks" as an object or a list).
std::int64_t vsphereDiskBytes(const nlohmann::json& detail);

// The guest object of one virtual machine entry, disk size from the detail.
nlohmann::json vsphereGuest(const nlohmann::json& vm, const std::optional<nlohmann::json>& detail);

// The machine's identifier: its "vm" text, else its "identifier" text.
std::string vsphereVmId(const nlohmann::json& vm);

// The storage object of one datastore entry.
nlohmann::json vsphereStorage(const nlohmann::json& datastore);

}  // namespace kovo::virtualization
