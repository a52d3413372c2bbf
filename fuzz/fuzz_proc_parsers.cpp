// The Linux backend's readers of /proc and of systemctl's answers.
#include "fuzz_input.h"
#include "platform/posix/proc_parse.h"
#include "platform/posix/systemd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace px = kovo::platform::posix;
  using kovo::platform::Protocol;
  const auto [selector, text] = kovo::fuzz::select(data, size, 16);
  switch (selector) {
    case 0:
      (void)px::parseOsRelease(text);
      break;
    case 1:
      (void)px::formatMachineId(text);
      break;
    case 2:
      (void)px::parseCpuInfoModel(text);
      break;
    case 3:
      (void)px::parseMeminfo(text);
      break;
    case 4: {
      const auto types = px::parseFilesystems(text);
      (void)px::physicalPartitions(px::parseMounts(text), types);
      break;
    }
    case 5:
      (void)px::parseProcStatCpu(text);
      (void)px::parseBootTime(text);
      break;
    case 6:
      (void)px::parseUptime(text);
      break;
    case 7:
      if (const auto stat = px::parseProcPidStat(text)) {
        kovo::fuzz::require(stat->comm.size() <= text.size(), "comm comes from the input");
      }
      break;
    case 8:
      (void)px::parseStatmResident(text);
      break;
    case 9: {
      const auto nul = text.find('\0');
      (void)px::processImageName(text.substr(0, nul), nul == std::string_view::npos ? "" : text.substr(nul + 1));
      break;
    }
    case 10:
      (void)px::parseNetTable(text, Protocol::kTcp, false);
      break;
    case 11:
      (void)px::parseNetTable(text, Protocol::kUdp, true);
      break;
    case 12:
      (void)px::parseSocketLink(text);
      break;
    case 13:
      (void)px::parseNetDev(text);
      break;
    case 14:
      (void)px::prefixLength(text);
      (void)px::parseUnsigned(text, 16);
      break;
    default:
      (void)kovo::platform::systemd::parseShow(text);
      break;
  }
  return 0;
}
