#include "platform/service.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/posix/errors.h"
#include "platform/posix/systemd.h"

namespace kovo::platform {

namespace {

const std::string& unitDirectory() {
  static const std::string dir(systemd::kUnitDirectory);
  return dir;
}

// Start, wait for SIGTERM (systemd's stop) or SIGINT (Ctrl+C), stop. The
// signals are blocked before start so that the threads the program creates
// inherit the mask and sigwait here is the only taker.
Status runUntilSignal(ServiceProgram& program) {
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (const int err = ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous); err != 0) {
    return fail("block stop signals: " + posix::errnoText(err));
  }
  Status result = program.start();
  if (result) {
    int received = 0;
    while (::sigwait(&stopSignals, &received) != 0) {
    }
    result = program.stop();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace

Status installService(const ServiceDefinition& def, const std::string& executablePath) {
  return systemd::install(def, executablePath, unitDirectory());
}

Status uninstallService(const std::string& name) {
  return systemd::uninstall(name, unitDirectory());
}

Status startService(const std::string& name) { return systemd::start(name, unitDirectory()); }

Status stopService(const std::string& name) { return systemd::stop(name, unitDirectory()); }

Result<ServiceState> queryService(const std::string& name) {
  return systemd::query(name, unitDirectory());
}

bool isInteractive() {
  const bool underSystemd = !getEnv("INVOCATION_ID").value_or("").empty() && ::isatty(0) == 0;
  return !underSystemd;
}

Status runService(const ServiceDefinition&, ServiceProgram& program) {
  return runUntilSignal(program);
}

Status runInForeground(ServiceProgram& program) { return runUntilSignal(program); }

}  // namespace kovo::platform
