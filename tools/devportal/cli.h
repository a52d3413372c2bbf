// The kovo-devportal command line:
//
//   kovo-devportal serve --state DIR [--port N] [--https] [--interval S]
//   kovo-devportal [--state DIR] serve-file [--port N] FILE...   (HTTPS, for deployments)
//   kovo-devportal [--state DIR] serve-hypervisor proxmox|vsphere   (HTTPS, for vmware_poll)
//   kovo-devportal [--state DIR] fetch-data <action> <data-json>   (subnets, printer_targets, ...)
//   kovo-devportal [--state DIR] token [--server URL]
//   kovo-devportal [--state DIR] queue <agent_key|--latest> <type> <payload-json>
//                                [--unsigned | --sig TEXT]
//   kovo-devportal [--state DIR] duplicate <agent_key|--latest> <command_id>
//   kovo-devportal [--state DIR] agents | checkin <agent> | results <agent> | reports [action]
//   kovo-devportal [--state DIR] fault <action|*> [--status N] [--delay MS] [--raw TEXT]
//                                [--drop] [--keep-body] [--count N]
//   kovo-devportal [--state DIR] rotate-key <agent> [key] | interval [agent] <seconds>
//   kovo-devportal [--state DIR] shell <agent> <session_id> <line> | shell-close <agent> <id>
//   kovo-devportal [--state DIR] requests
//
// The state folder defaults to $KOVO_DEVPORTAL_STATE, else ./devportal-state.
// Client commands read the port (listen.json) and admin.key from it and
// print the portal's answer as JSON with two-space indent.
#pragma once

#include <string>
#include <vector>

namespace kovo::devportal {

// The process exit status: 0 success, 1 failure, 2 usage error.
int runCli(const std::vector<std::string>& args);

}  // namespace kovo::devportal
