// What the remote polls read from a hypervisor and from the portal: the
// Proxmox VE data lists and the cluster walk, the vSphere session, list and
// detail answers with the guest and storage objects built from them, and
// the target list.
#include "fuzz_input.h"
#include "virtualization/api_answers.h"
#include "virtualization/remote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = kovo::virtualization;
  const auto [selector, text] = kovo::fuzz::select(data, size, 5);
  switch (selector) {
    case 0: {
      if (const auto list = v::proxmoxDataList(text)) {
        const v::ProxmoxCluster c = v::proxmoxClusterFromResources(*list);
        for (const auto& guest : c.guests) (void)v::proxmoxSnapshots(guest, *list);
        kovo::fuzz::require(c.guests.size() + c.storage.size() <= list->size(),
                            "one object per entry at most");
      }
      break;
    }
    case 1: {
      const std::string id = v::vsphereSessionId(text);
      for (unsigned char c : id)
        kovo::fuzz::require(c >= 0x20 && c != 0x7f, "the session header stays one line");
      break;
    }
    case 2: {
      if (const auto list = v::vsphereList(text)) {
        for (const auto& entry : *list) {
          const auto guest = v::vsphereGuest(entry, std::nullopt);
          kovo::fuzz::require(guest.at("status") == "running" || guest.at("status") == "stopped",
                              "two states");
          const auto storage = v::vsphereStorage(entry);
          kovo::fuzz::require(storage.at("used_gb").get<std::int64_t>() >= 0,
                              "used space is never negative");
          (void)v::vsphereVmId(entry);
        }
      }
      break;
    }
    case 3: {
      if (const auto detail = v::vsphereDetail(text)) {
        const std::int64_t bytes = v::vsphereDiskBytes(*detail);
        const auto guest = v::vsphereGuest(*detail, detail);
        kovo::fuzz::require(guest.at("type") == "vm", "a vSphere guest is a vm");
        kovo::fuzz::require(guest.at("disk_gb") == bytes / 1073741824,
                            "the disk size is the detail's");
      }
      break;
    }
    default: {
      if (const auto targets = v::parseVMwareTargets(text)) {
        for (const auto& t : *targets) (void)v::classifyPollError(t.Label);
      }
      break;
    }
  }
  return 0;
}
