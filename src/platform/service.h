// Running as an OS service and controlling the registration.
//
// Windows: the service control manager. install creates an own-process
// service with automatic start under LocalSystem, whose binary path is the
// quoted executable with no arguments, and sets its description; a name
// that exists already fails with the system's message. stop waits up to 20
// seconds for the service to reach the stopped state. runService hands
// control to the service control dispatcher; a start error is reported to
// the manager as a service-specific exit code. isInteractive is false when
// the process was started by the service control manager (its parent is
// services.exe).
// Linux: systemd. install writes /etc/systemd/system/<name>.service
// (ExecStart the executable, Restart=on-failure, WantedBy=multi-user.target),
// reloads systemd and enables the unit; an existing unit file fails with
// "service <name> already exists". start/stop/query use systemctl.
// isInteractive is false when systemd started the process (INVOCATION_ID
// set and no terminal on standard input). runService and runInForeground
// both wait for SIGTERM or SIGINT; they block those signals in the calling
// thread first, so call them before starting other threads (threads that
// program.start() creates inherit the blocked set).
//
// On both platforms every call naming a service that does not exist fails
// with the text kServiceNotInstalled.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::platform {

struct ServiceDefinition {
  std::string name;         // "KovoRmmAgent"
  std::string displayName;  // "Kovolan RMM Agent"
  std::string description;
};

// What the service wrapper drives: start returns at once, stop asks the
// work to end.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual Status start() = 0;
  virtual Status stop() = 0;
};

enum class ServiceState {
  kRunning,
  kStartPending,
  kStopped,
  kStopPending,
  kPaused,
  kPausePending,
  kContinuePending
};

// The error text for a service that does not exist, on both platforms.
inline constexpr std::string_view kServiceNotInstalled = "the service is not installed";

[[nodiscard]] Status installService(const ServiceDefinition& def,
                                    const std::string& executablePath);
[[nodiscard]] Status uninstallService(const std::string& name);
[[nodiscard]] Status startService(const std::string& name);
[[nodiscard]] Status stopService(const std::string& name);
[[nodiscard]] Result<ServiceState> queryService(const std::string& name);

bool isInteractive();

// Runs program as the service until the OS stops it (start on start, stop
// on stop or shutdown). A start error ends the service and is returned.
[[nodiscard]] Status runService(const ServiceDefinition& def, ServiceProgram& program);

// Runs program in the foreground: start, wait for Ctrl+C (SIGINT/SIGTERM on
// POSIX; Ctrl+C, Ctrl+Break or closing the console on Windows), stop.
[[nodiscard]] Status runInForeground(ServiceProgram& program);

}  // namespace kovo::platform
