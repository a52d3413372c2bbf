#include "core/command_table.h"

#include "arp/arp_scan.h"
#include "commands/host_actions.h"
#include "deploy/package.h"
#include "netdiscovery/scan.h"
#include "netdiscovery/wake_on_lan.h"
#include "netdevices/poll.h"
#include "scans/backup_scan.h"
#include "scans/cert_scan.h"
#include "scans/compliance_scan.h"
#include "scans/config_scan.h"
#include "scans/eventlog_scan.h"
#include "scans/file_access.h"
#include "scans/fim_scan.h"
#include "scans/patch_scan.h"
#include "scans/proc_list.h"
#include "scans/ransomware_scan.h"
#include "scans/smart_scan.h"
#include "scans/software_scan.h"
#include "scans/tamper_check.h"
#include "scans/usb_scan.h"
#include "sensors/sensor.h"
#include "shell/handlers.h"
#include "snmp/printers.h"
#include "traffic/net_perf.h"
#include "virtualization/proxmox_local.h"
#include "virtualization/remote.h"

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
      {"backup_scan", scans::doBackupScan},
      {"cert_scan", scans::doCertScan},
      {"compliance_scan", scans::doComplianceScan},
      {"config_scan", scans::doConfigScan},
      {"custom_sensor", sensors::doCustomSensor},
      {"deploy_package", deploy::doDeployPackage},
      {"eventlog_scan", scans::doEventLogScan},
      {"fim_scan", scans::doFimScan},
      {"file_pull", scans::doFilePull},
      {"fs_list", scans::doFsList},
      {"fs_read", scans::doFsRead},
      {"network_perf", [](const CommandContext& c) { return traffic::doNetPerfScan(c); }},
      {"patch_scan", scans::doPatchScan},
      {"proc_list", scans::doProcList},
      {"service_list", scans::doServiceList},
      {"arp_scan", [](const CommandContext& c) { return arp::doARPScan(c); }},
      {"network_devices_poll",
       [](const CommandContext& c) { return netdevices::doNetworkDevicesPoll(c); }},
      {"network_scan", [](const CommandContext& c) { return netdiscovery::doNetworkScan(c); }},
      {"printer_scan", snmp::doPrinterScan},
      {"smart_scan", scans::doSmartScan},
      {"ransomware_scan", scans::doRansomwareScan},
      {"software_scan", scans::doSoftwareScan},
      {"tamper_check", scans::doTamperCheck},
      {"usb_scan", scans::doUsbScan},
      {"proxmox_scan", [](const CommandContext& c) { return virtualization::doProxmoxScan(c); }},
      {"vmware_poll", [](const CommandContext& c) { return virtualization::doVMwarePoll(c); }},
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
      {"usb_policy_apply", scans::handleUsbPolicy},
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
