#include "core/cli.h"

#include <array>

#include "base/log.h"
#include "platform/process.h"

namespace kovo::core {

namespace {

constexpr std::size_t kUsageLeftColumn = 42;

std::string usageLine(std::string_view left, std::string_view right) {
  std::string line = "  ";
  line += left;
  if (left.size() < kUsageLeftColumn) {
    line.append(kUsageLeftColumn - left.size(), ' ');
  } else {
    line += "   ";  // the one entry too wide for the column
  }
  line += right;
  line += '\n';
  return line;
}

// Subcommands whose handlers are not in this build yet.
constexpr std::array<std::string_view, 15> kPlannedCommands = {
    "enroll", "install", "uninstall", "start",  "stop",      "status",     "run",       "once",
    "probe",  "netscan", "patchscan", "swscan", "backupscan", "printembed", "--webrtc-helper"};

}  // namespace

std::string usageText() {
  std::string text = "kovo-rmm-agent \u2014 Kovolan RMM monitoring agent\n\n";
  text += usageLine("enroll --token <" + std::string(kEnrollmentTokenPrefix) + "...> --server <url>",
                    "enroll this machine");
  text += usageLine("install [--token .. --server ..]", "install + start as a service");
  text += usageLine("uninstall", "stop + remove the service");
  text += usageLine("start | stop | status", "control the service");
  text += usageLine("run", "run the loop in the foreground");
  text += usageLine("once", "one check-in then exit (debug)");
  text += usageLine("probe | netscan | patchscan | swscan | backupscan", "print a collector (debug)");
  return text;
}

int runCli(const std::vector<std::string>& args) {
  if (args.size() >= 2) {
    for (std::string_view planned : kPlannedCommands) {
      if (args[1] == planned) logFatal(args[1] + ": not available in this build yet");
    }
  }
  platform::writeStandardOutput(usageText());
  return 0;
}

}  // namespace kovo::core
