#include "core/command_table.h"

#include "commands/host_actions.h"
#include "deploy/package.h"
#include "netdiscovery/scan.h"
#include "netdiscovery/wake_on_lan.h"
#include "scans/compliance_scan.h"
#include "scans/eventlog_scan.h"
#include "scans/fim_scan.h"
#include "scans/patch_scan.h"
#include "scans/ransomware_scan.h"
#include "scans/software_scan.h"
#include "scans/tamper_check.h"
#include "shell/handlers.h"
#include "snmp/printers.h"
#include "traffic/net_perf.h"

namespace kovo::core {

namespace {

using commands::CommandContext;
using commands::CommandTable;
using commands::withObjectPayload;

commands::Handler serviceHandler(std::string type) {
  return withObjectPayload([type = std::move(type)](const nlohmann::json& payload) {
    return commands::handleServiceAction(type, payload);
  });
}

const CommandTable& directCommands() {
  static const CommandTable table = {
      {"compliance_scan", scans::doComplianceScan},
      {"deploy_package", deploy::doDeployPackage},
      {"eventlog_scan", scans::doEventLogScan},
      {"fim_scan", scans::doFimScan},
      {"network_perf", [](const CommandContext& c) { return traffic::doNetPerfScan(c); }},
      {"patch_scan", scans::doPatchScan},
      {"network_scan", [](const CommandContext& c) { return netdiscovery::doNetworkScan(c); }},
      {"printer_scan", snmp::doPrinterScan},
      {"ransomware_scan", scans::doRansomwareScan},
      {"software_scan", scans::doSoftwareScan},
      {"tamper_check", scans::doTamperCheck},
      {"wake_on_lan", netdiscovery::doWakeOnLAN},
      {"webrtc_start", [](const CommandContext&) { return shell::doWebRTCStart(); }},
  };
  return table;
}

const CommandTable& builtinCommands() {
  static const CommandTable table = {
      {"run_script", withObjectPayload(commands::handleRunScript)},
      {"reboot", [](const CommandContext&) { return commands::rebootHost(); }},
      {"patch_install", withObjectPayload(scans::handlePatchInstall)},
      {"kill_process", withObjectPayload(commands::handleKillProcess)},
      {"start_service", serviceHandler("start_service")},
      {"stop_service", serviceHandler("stop_service")},
      {"restart_service", serviceHandler("restart_service")},
      {"shell_open", withObjectPayload(shell::handleShellOpen)},
      {"shell_close", withObjectPayload(shell::handleShellClose)},
      {"tamper_watchdog", [](const CommandContext&) { return scans::installWatchdog(); }},
  };
  return table;
}

}  // namespace

const commands::CommandTables& agentCommandTables() {
  static const commands::CommandTables tables{directCommands(), builtinCommands()};
  return tables;
}

}  // namespace kovo::core
