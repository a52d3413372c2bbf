// The local Proxmox scan's readers: pvesh's JSON (cluster resources, node
// status, node storage, snapshots), qm list, pct list and pvecm status.
#include "fuzz_input.h"
#include "virtualization/proxmox_local.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = kovo::virtualization;
  const auto [selector, text] = kovo::fuzz::select(data, size, 7);
  switch (selector) {
    case 0:
      (void)v::parseClusterResources(text);
      break;
    case 1:
      (void)v::parseNodeStatus(text);
      break;
    case 2:
      (void)v::parseNodeStorage(text);
      break;
    case 3:
      (void)v::parseSnapshots(text);
      break;
    case 4:
    case 5: {
      const auto guests =
          selector == 4 ? v::parseQmList(text, "pve1") : v::parsePctList(text, "pve1");
      for (const auto& g : guests) {
        kovo::fuzz::require(g.at("vmid").is_number_integer(), "every guest has a numeric vmid");
        kovo::fuzz::require(g.at("node") == "pve1", "guests are of the given node");
      }
      break;
    }
    default: {
      const v::ClusterStatus s = v::parseClusterStatus(text);
      kovo::fuzz::require(s.quorate.has_value() == !text.empty(),
                          "quorate is read exactly when there is output");
      if (s.cluster)
        kovo::fuzz::require(s.cluster->size() <= text.size(), "the name comes from the text");
      break;
    }
  }
  return 0;
}
