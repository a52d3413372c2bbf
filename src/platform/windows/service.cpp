#include "platform/service.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <memory>
#include <mutex>

#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

using win::toWide;

constexpr DWORD kStopWaitMs = 20'000;
constexpr DWORD kPollMs = 200;
// The service-specific exit codes the manager records when the program fails.
constexpr DWORD kExitStartFailed = 1;
constexpr DWORD kExitStopFailed = 2;

Error systemError(std::string_view what, DWORD code) {
  return Error(std::string(what) + ": " + win::errorText(code));
}

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(ScHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_ != nullptr) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

Result<ScHandle> openManager(DWORD access) {
  SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, access);
  if (h == nullptr) return fail(systemError("open service manager", ::GetLastError()));
  return ScHandle(h);
}

Result<ScHandle> openService(const std::string& name, DWORD access, std::string_view what) {
  ASSIGN_OR_RETURN(const ScHandle manager, openManager(SC_MANAGER_CONNECT));
  SC_HANDLE h = ::OpenServiceW(manager.get(), toWide(name).c_str(), access);
  if (h == nullptr) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_SERVICE_DOES_NOT_EXIST) return fail(std::string(kServiceNotInstalled));
    return fail(systemError(what, err));
  }
  return ScHandle(h);
}

Result<SERVICE_STATUS_PROCESS> queryStatus(const ScHandle& service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
    return fail(systemError("query service", ::GetLastError()));
  }
  return status;
}

Result<ServiceState> stateOf(DWORD current) {
  switch (current) {
    case SERVICE_RUNNING:
      return ServiceState::kRunning;
    case SERVICE_START_PENDING:
      return ServiceState::kStartPending;
    case SERVICE_STOPPED:
      return ServiceState::kStopped;
    case SERVICE_STOP_PENDING:
      return ServiceState::kStopPending;
    case SERVICE_PAUSED:
      return ServiceState::kPaused;
    case SERVICE_PAUSE_PENDING:
      return ServiceState::kPausePending;
    case SERVICE_CONTINUE_PENDING:
      return ServiceState::kContinuePending;
    default:
      return fail("query service: unknown service state " + std::to_string(current));
  }
}

// The one service this process runs: the dispatcher's callbacks carry no
// context of ours, so ServiceMain finds it here.
struct ServiceRun {
  std::wstring name;
  ServiceProgram* program = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  win::Handle stopRequested;
  std::mutex mutex;  // SetServiceStatus from ServiceMain and the handler
  SERVICE_STATUS status{};
  Status result;

  void report(DWORD state, DWORD accepted, DWORD waitHintMs, DWORD specificExit = 0) {
    std::lock_guard lock(mutex);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = specificExit != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = specificExit;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = waitHintMs;
    ::SetServiceStatus(statusHandle, &status);
  }
};

ServiceRun* activeRun = nullptr;

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void* context) {
  auto* run = static_cast<ServiceRun*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      run->report(SERVICE_STOP_PENDING, 0, kStopWaitMs);
      ::SetEvent(run->stopRequested.h);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  ServiceRun* run = activeRun;
  run->statusHandle = ::RegisterServiceCtrlHandlerExW(run->name.c_str(), controlHandler, run);
  if (run->statusHandle == nullptr) {
    run->result = fail(systemError("register service control handler", ::GetLastError()));
    return;
  }
  run->report(SERVICE_START_PENDING, 0, 10'000);
  if (Status started = run->program->start(); !started) {
    run->result = std::move(started);
    run->report(SERVICE_STOPPED, 0, 0, kExitStartFailed);
    return;
  }
  run->report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0);
  ::WaitForSingleObject(run->stopRequested.h, INFINITE);
  run->result = run->program->stop();
  run->report(SERVICE_STOPPED, 0, 0, run->result ? 0 : kExitStopFailed);
}

// The services.exe of the service control manager starts every service
// process, on Windows and under wine alike.
bool startedByServiceManager() {
  win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool foundSelf = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.h, &entry); ok;
       ok = ::Process32NextW(snapshot.h, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      foundSelf = true;
      break;
    }
  }
  if (!foundSelf || parent == 0) return false;
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.h, &entry); ok;
       ok = ::Process32NextW(snapshot.h, &entry)) {
    if (entry.th32ProcessID == parent) {
      return ::lstrcmpiW(entry.szExeFile, L"services.exe") == 0;
    }
  }
  return false;
}

// Console control events arrive on a thread of the system's; they only
// signal, and closing the console waits (within the system's few seconds)
// for the program to have stopped.
HANDLE consoleInterrupt = nullptr;
HANDLE consoleStopped = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(consoleInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::SetEvent(consoleInterrupt);
      ::WaitForSingleObject(consoleStopped, 4'000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Status installService(const ServiceDefinition& def, const std::string& executablePath) {
  ASSIGN_OR_RETURN(const ScHandle manager,
                   openManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  const std::wstring binaryPath = L"\"" + toWide(executablePath) + L"\"";
  SC_HANDLE created = ::CreateServiceW(
      manager.get(), toWide(def.name).c_str(), toWide(def.displayName).c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binaryPath.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (created == nullptr) return fail(systemError("create service", ::GetLastError()));
  const ScHandle service(created);
  std::wstring description = toWide(def.description);
  SERVICE_DESCRIPTIONW info{description.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
    const DWORD err = ::GetLastError();
    ::DeleteService(service.get());  // no half-configured registration stays behind
    return fail(systemError("set service description", err));
  }
  return {};
}

Status uninstallService(const std::string& name) {
  {
    ASSIGN_OR_RETURN(const ScHandle service, openService(name, DELETE, "open service"));
    if (!::DeleteService(service.get())) {
      return fail(systemError("delete service", ::GetLastError()));
    }
  }
  // The manager removes a deleted service only once its process has exited
  // and every handle is closed; wait for that (bounded), so that what
  // follows an uninstall finds it gone. A service that lingers stays marked
  // for deletion, which is still a successful uninstall.
  const ULONGLONG deadline = ::GetTickCount64() + kStopWaitMs;
  while (::GetTickCount64() < deadline) {
    auto still = openService(name, SERVICE_QUERY_STATUS, "open service");
    if (!still && still.error().message() == kServiceNotInstalled) break;
    ::Sleep(kPollMs);
  }
  return {};
}

Status startService(const std::string& name) {
  ASSIGN_OR_RETURN(const ScHandle service, openService(name, SERVICE_START, "open service"));
  if (!::StartServiceW(service.get(), 0, nullptr)) {
    return fail(systemError("start service", ::GetLastError()));
  }
  return {};
}

Status stopService(const std::string& name) {
  ASSIGN_OR_RETURN(const ScHandle service,
                   openService(name, SERVICE_STOP | SERVICE_QUERY_STATUS, "open service"));
  SERVICE_STATUS status{};
  if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    return fail(systemError("stop service", ::GetLastError()));
  }
  const ULONGLONG deadline = ::GetTickCount64() + kStopWaitMs;
  while (true) {
    ASSIGN_OR_RETURN(const SERVICE_STATUS_PROCESS now, queryStatus(service));
    if (now.dwCurrentState == SERVICE_STOPPED) return {};
    if (::GetTickCount64() >= deadline) {
      return fail("stop service: the service did not stop within " +
                  std::to_string(kStopWaitMs / 1000) + " seconds");
    }
    ::Sleep(kPollMs);
  }
}

Result<ServiceState> queryService(const std::string& name) {
  ASSIGN_OR_RETURN(const ScHandle service, openService(name, SERVICE_QUERY_STATUS, "open service"));
  ASSIGN_OR_RETURN(const SERVICE_STATUS_PROCESS status, queryStatus(service));
  return stateOf(status.dwCurrentState);
}

bool isInteractive() {
  static const bool interactive = !startedByServiceManager();
  return interactive;
}

Status runService(const ServiceDefinition& def, ServiceProgram& program) {
  // The dispatcher returns as soon as the manager has the SERVICE_STOPPED
  // report, while ServiceMain's thread may still be leaving report(): the
  // state they share is left to the process's end rather than destroyed
  // under that thread.
  auto owned = std::make_unique<ServiceRun>();
  owned->name = toWide(def.name);
  owned->program = &program;
  owned->stopRequested.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!owned->stopRequested) return fail(systemError("create event", ::GetLastError()));
  ServiceRun* run = owned.release();
  activeRun = run;
  SERVICE_TABLE_ENTRYW table[] = {{run->name.data(), serviceMain}, {nullptr, nullptr}};
  const BOOL ok = ::StartServiceCtrlDispatcherW(table);
  const DWORD err = ::GetLastError();
  if (!ok) return fail(systemError("service control dispatcher", err));
  return run->result;
}

Status runInForeground(ServiceProgram& program) {
  win::Handle interrupt(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  win::Handle stopped(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!interrupt || !stopped) return fail(systemError("create event", ::GetLastError()));
  consoleInterrupt = interrupt.h;
  consoleStopped = stopped.h;
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    return fail(systemError("set console control handler", ::GetLastError()));
  }
  Status result = program.start();
  if (result) {
    ::WaitForSingleObject(interrupt.h, INFINITE);
    result = program.stop();
  }
  ::SetEvent(stopped.h);
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  return result;
}

}  // namespace kovo::platform
