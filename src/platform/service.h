// Running as an OS service and controlling the registration.
//
// Windows: the service control manager. install creates an own-process
// service with automatic start under LocalSystem, no arguments, and sets
// its description; runService hands control to the service control
// dispatcher; isInteractive is false when the process was started by the
// service control manager.
// Linux: systemd. install writes /etc/systemd/system/<name>.service
// (ExecStart the executable, Restart=on-failure, WantedBy=multi-user.target)
// and enables it; start/stop/query use systemctl; isInteractive is false
// when systemd started the process (INVOCATION_ID set and no terminal on
// standard input).
#pragma once

#include <string>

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

enum class ServiceState { kRunning, kStartPending, kStopped, kStopPending, kPaused, kPausePending, kContinuePending };

// The error text for a service that does not exist, on both platforms.
inline constexpr std::string_view kServiceNotInstalled = "the service is not installed";

[[nodiscard]] Status installService(const ServiceDefinition& def, const std::string& executablePath);
[[nodiscard]] Status uninstallService(const std::string& name);
[[nodiscard]] Status startService(const std::string& name);
[[nodiscard]] Status stopService(const std::string& name);
[[nodiscard]] Result<ServiceState> queryService(const std::string& name);

bool isInteractive();

// Runs program as the service until the OS stops it (start on start, stop
// on stop or shutdown).
[[nodiscard]] Status runService(const ServiceDefinition& def, ServiceProgram& program);

// Runs program in the foreground: start, wait for Ctrl+C (SIGINT/SIGTERM on
// POSIX, console control events on Windows), stop.
[[nodiscard]] Status runInForeground(ServiceProgram& program);

}  // namespace kovo::platform
