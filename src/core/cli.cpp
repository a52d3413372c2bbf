#include "core/cli.h"

#include <functional>
#include <map>

#include "base/log.h"
#include "core/embedded.h"
#include "core/flags.h"
#include "core/host_state.h"
#include "core/program.h"
#include "core/self_enroll.h"
#include "core/command_table.h"
#include "netdiscovery/scan.h"
#include "platform/process.h"
#include "platform/service.h"
#include "scans/backup_scan.h"
#include "scans/patch_scan.h"
#include "scans/software_scan.h"
#include "portal/identity.h"
#include "shell/handlers.h"
#include "shell/sessions.h"

namespace kovo::core {

namespace {

using Args = std::vector<std::string>;

constexpr std::size_t kUsageLeftColumn = 42;
constexpr std::chrono::milliseconds kElevationTimeout{300'000};

const platform::ServiceDefinition kService{
    "KovoRmmAgent", "Kovolan RMM Agent",
    "Reports endpoint inventory and health telemetry to the Kovolan MSP portal."};

void print(const std::string& text) {
  platform::writeStandardOutput(text.ends_with('\n') ? text : text + "\n");
}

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

// Flag errors print the parser's text and exit 2; -h exits 0.
FlagParse flagsOrExit(std::string_view command, const std::vector<FlagSpec>& specs, const Args& args) {
  FlagParse parse = parseFlags(command, specs, Args(args.begin() + 2, args.end()));
  if (parse.kind != FlagParse::Kind::kOk) {
    platform::writeStandardError(parse.diagnostic);
    std::exit(parse.kind == FlagParse::Kind::kHelp ? 0 : 2);
  }
  return parse;
}

int cmdEnroll(const Args& args) {
  auto flags = flagsOrExit("enroll",
                           {{"server", "portal base URL, e.g. " + std::string(kDefaultPortalUrl)},
                            {"token", "enrollment token (" + std::string(kEnrollmentTokenPrefix) + "...)"}},
                           args);
  const std::string& token = flags.values["token"];
  const std::string& server = flags.values["server"];
  if (token.empty() || server.empty()) logFatal("enroll requires --token and --server");
  if (auto existing = portal::loadConfig(); existing && !existing->AgentKey.empty()) {
    logLine("already enrolled (asset #" + std::to_string(existing->AssetID) +
            ") \u2014 re-enrolling will create a new agent record");
  }
  auto config = portal::enroll(server, token, enrollIdentity());
  if (!config) logFatal("enrollment failed: " + config.error().message());
  print("Enrolled. agent_key=" + config->AgentKey + " asset_id=" + std::to_string(config->AssetID) +
        "\nConfig saved to " + portal::configPath() + "\n");
  return 0;
}

int cmdInstall(const Args& args) {
  auto flags = flagsOrExit("install",
                           {{"server", "portal base URL (required with --token)"},
                            {"token", "enrollment token (optional, enrolls before install)"}},
                           args);
  std::string token = flags.values["token"];
  std::string server = flags.values["server"];
  if (token.empty()) {
    if (auto embedded = loadEmbeddedEnrollment()) {
      token = embedded->token;
      if (!embedded->server.empty()) server = embedded->server;
    }
  }
  if (!token.empty()) {
    if (server.empty()) server = kDefaultPortalUrl;
    auto config = portal::enroll(server, token, enrollIdentity());
    if (!config) logFatal("enrollment failed: " + config.error().message());
    print("Enrolled.");
  }
  auto exe = platform::currentExecutablePath();
  if (!exe) logFatal("install failed: " + exe.error().message());
  if (auto s = platform::installService(kService, *exe); !s) logFatal("install failed: " + s.error().message());
  if (auto s = platform::startService(kService.name); !s) logFatal("start failed: " + s.error().message());
  print("Service installed and started.");
  return 0;
}

int cmdUninstall(const Args&) {
  if (auto config = portal::loadConfig()) portal::offboard(&*config);
  (void)platform::stopService(kService.name);
  if (auto s = platform::uninstallService(kService.name); !s) {
    logFatal("uninstall failed: " + s.error().message());
  }
  print("Service removed.");
  return 0;
}

int cmdStatus(const Args&) {
  auto state = platform::queryService(kService.name);
  if (!state) logFatal("status: " + state.error().message());
  const bool running = *state == platform::ServiceState::kRunning || *state == platform::ServiceState::kStartPending;
  print(std::string("status: ") + (running ? "1" : "2") + "\n");
  return 0;
}

int cmdRun(const Args&) {
  Program program;
  if (auto s = platform::runInForeground(program); !s) logFatal("run: " + s.error().message());
  return 0;
}

int cmdOnce(const Args&) {
  auto config = portal::loadConfig();
  if (!config) logFatal("not enrolled: " + config.error().message());
  auto reply = portal::checkin(*config, collectHostSections());
  if (!reply) logFatal("check-in failed: " + reply.error().message());
  if (!reply->commands.empty()) {
    commands::SeenCommands seen;
    runCommandBatch(*config, reply->commands, seen);
    shell::shellCloseAll();  // no loop follows to relay a shell opened here
  }
  print("check-in ok (server interval " + std::to_string(reply->interval) + "s, " +
        std::to_string(reply->commands.size()) + " command(s))\n");
  return 0;
}

int cmdProbe(const Args&) {
  print(probeDocument());
  return 0;
}

int cmdNetscan(const Args&) {
  auto result = netdiscovery::runNetworkScan("", {"public"});
  if (!result) logFatal("scan failed: " + result.error().message());
  print(toJson(*result, JsonWriter::Style::kIndented));
  return 0;
}

int cmdPatchscan(const Args&) {
  print(toJson(scans::scanPatches(), JsonWriter::Style::kIndented));
  return 0;
}

int cmdSwscan(const Args&) {
  print(toJson(scans::scanSoftware(), JsonWriter::Style::kIndented));
  return 0;
}

int cmdBackupscan(const Args&) {
  print(toJson(scans::scanBackups(), JsonWriter::Style::kIndented));
  return 0;
}

int cmdPrintEmbed(const Args&) {
  const auto e = loadEmbeddedEnrollment();
  print(std::string("embedded=") + (e ? "true" : "false") + " token=" + (e ? e->token : "") +
        " server=" + (e ? e->server : "") + "\n");
  return 0;
}

int cmdWebRtcHelper(const Args& args) {
  if (args.size() < 3) logFatal("--webrtc-helper requires a handoff file path");
  (void)shell::runWebRTCHelper(args[2]);  // always fails in this build, without a word
  return 1;
}

// The elevated child runs `install`, which finds the embedded token itself.
Status relaunchElevatedInstall() {
  ASSIGN_OR_RETURN(const std::string exe, platform::currentExecutablePath());
  std::string literal = "'";
  for (const char c : exe) literal += c == '\'' ? std::string("''") : std::string(1, c);
  literal += "'";
  const std::string command = "Start-Process -FilePath " + literal + " -ArgumentList 'install' -Verb RunAs";
  ASSIGN_OR_RETURN(const auto result, platform::runProcess({"powershell",
                                                            {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", command},
                                                            std::nullopt,
                                                            platform::OutputCapture::kMerged,
                                                            kElevationTimeout}));
  if (result.exitStatus != 0) return fail(platform::describeExit(result));
  return {};
}

int noArgument() {
  if (!platform::isInteractive()) {
    Program program;
    if (auto s = platform::runService(kService, program); !s) logFatal("service run: " + s.error().message());
    return 0;
  }
  if (!portal::loadConfig() && loadEmbeddedEnrollment()) {
    print("Installing the Kovolan RMM Agent (a UAC prompt will appear)...");
    if (auto s = relaunchElevatedInstall(); !s) logFatal("could not elevate to install: " + s.error().message());
    print("Installer launched. The agent will appear in the MSP portal within ~1 minute.");
    return 0;
  }
  platform::writeStandardOutput(usageText());
  return 0;
}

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

int runCli(const Args& args) {
  if (args.size() < 2) return noArgument();
  static const std::map<std::string, std::function<int(const Args&)>, std::less<>> commands = {
      {"enroll", cmdEnroll},
      {"install", cmdInstall},
      {"uninstall", cmdUninstall},
      {"start",
       [](const Args&) {
         if (auto s = platform::startService(kService.name); !s) logFatal("start failed: " + s.error().message());
         return 0;
       }},
      {"stop",
       [](const Args&) {
         if (auto s = platform::stopService(kService.name); !s) logFatal("stop failed: " + s.error().message());
         return 0;
       }},
      {"status", cmdStatus},
      {"run", cmdRun},
      {"once", cmdOnce},
      {"probe", cmdProbe},
      {"netscan", cmdNetscan},
      {"patchscan", cmdPatchscan},
      {"swscan", cmdSwscan},
      {"backupscan", cmdBackupscan},
      {"printembed", cmdPrintEmbed},
      {"--webrtc-helper", cmdWebRtcHelper},
  };
  const auto it = commands.find(args[1]);
  if (it == commands.end()) {
    platform::writeStandardOutput(usageText());
    return 0;
  }
  return it->second(args);
}

}  // namespace kovo::core
