#include "platform/process.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/cmdline.h"
#include "platform/env.h"
#include "platform/windows/spawn_lock.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

std::mutex& spawnMutex() {
  static std::mutex m;
  return m;
}

namespace {

using win::Handle;
using win::toWide;
using win::fromWide;

// After the job is terminated, how long the pipe threads get to finish
// before their blocking I/O is cancelled.
constexpr DWORD kDrainGraceMs = 2000;

bool fileExists(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> pathExtensions() {
  std::string text = getEnv("PATHEXT").value_or("");
  if (text.empty()) text = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> exts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string e = text.substr(start, end - start);
    if (!e.empty()) {
      if (e[0] != '.') e.insert(e.begin(), '.');
      exts.push_back(e);
    }
    start = end + 1;
  }
  return exts;
}

bool hasKnownExtension(std::string_view name, const std::vector<std::string>& exts) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || name.find_first_of("\\/", dot) != std::string_view::npos) {
    return false;
  }
  const std::string ext = std::string(name.substr(dot));
  for (const std::string& e : exts) {
    if (::lstrcmpiW(toWide(e).c_str(), toWide(ext).c_str()) == 0) return true;
  }
  return false;
}

std::optional<std::string> probe(const std::string& base, const std::vector<std::string>& exts) {
  if (hasKnownExtension(base, exts)) {
    if (fileExists(toWide(base))) return base;
    return std::nullopt;
  }
  for (const std::string& e : exts) {
    if (fileExists(toWide(base + e))) return base + e;
  }
  return std::nullopt;
}

struct ReadJob {
  HANDLE pipe;
  std::string data;
};

DWORD WINAPI readPipe(void* arg) {
  auto* job = static_cast<ReadJob*>(arg);
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(job->pipe, buf, sizeof buf, &n, nullptr) && n > 0) job->data.append(buf, n);
  return 0;
}

struct WriteJob {
  HANDLE pipe;
  std::string_view data;
};

DWORD WINAPI writePipe(void* arg) {
  auto* job = static_cast<WriteJob*>(arg);
  std::string_view rest = job->data;
  while (!rest.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20));
    if (!::WriteFile(job->pipe, rest.data(), chunk, &n, nullptr)) break;
    rest.remove_prefix(n);
  }
  ::CloseHandle(job->pipe);
  job->pipe = nullptr;
  return 0;
}

std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

Error lastError(std::string_view what) {
  return Error(std::string(what) + ": " + win::errorText(::GetLastError()));
}

}  // namespace

Result<std::string> findExecutable(std::string_view name) {
  const std::string n(name);
  if (n.empty()) return fail("exec: no command");
  const std::vector<std::string> exts = pathExtensions();
  if (n.find_first_of("\\/:") != std::string::npos) {
    if (auto found = probe(n, exts)) return *found;
    return fail("exec: " + quotedName(n) + ": file does not exist");
  }
  const std::string path = getEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
      if (auto found = probe(dir + n, exts)) return *found;
    }
    start = end + 1;
  }
  return fail("exec: " + quotedName(n) + ": executable file not found in %PATH%");
}

Result<ProcessResult> runProcess(const ProcessSpec& launch) {
  ASSIGN_OR_RETURN(const std::string path, findExecutable(launch.program));
  std::wstring commandLine = toWide(joinWindowsCommandLine(path, launch.args));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outReadRaw = nullptr, outWriteRaw = nullptr;
  if (!::CreatePipe(&outReadRaw, &outWriteRaw, nullptr, 0)) return fail(lastError("pipe"));
  Handle outRead(outReadRaw), outWrite(outWriteRaw);
  Handle errRead, errWrite, inRead, inWrite, nulIn, nulErr;
  if (launch.capture == OutputCapture::kSeparate) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0)) return fail(lastError("pipe"));
    errRead.reset(r);
    errWrite.reset(w);
  }
  if (launch.input) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0)) return fail(lastError("pipe"));
    inRead.reset(r);
    inWrite.reset(w);
  } else {
    nulIn.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
  }
  if (launch.capture == OutputCapture::kStdoutOnly) {
    nulErr.reset(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr));
  }
  const HANDLE childIn = launch.input ? inRead.h : nulIn.h;
  const HANDLE childOut = outWrite.h;
  const HANDLE childErr = launch.capture == OutputCapture::kMerged   ? outWrite.h
                          : launch.capture == OutputCapture::kSeparate ? errWrite.h
                                                                     : nulErr.h;

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lock(spawnMutex());
    std::vector<HANDLE> inherited;
    for (HANDLE h : {childIn, childOut, childErr}) {
      if (h == nullptr) continue;
      if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = childIn;
    si.StartupInfo.hStdOutput = childOut;
    si.StartupInfo.hStdError = childErr;
    // Also list the handles explicitly, for processes other code starts.
    SIZE_T attrSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (attrSize > 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
      if (::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                      inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
    const std::wstring app = toWide(path);
    const std::wstring cwd = toWide(launch.workingDirectory);
    const BOOL ok = ::CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                     nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD err = ::GetLastError();
    if (si.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(attrs);
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!ok) return fail("exec: " + path + ": " + win::errorText(err));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (job) {
    if (!::AssignProcessToJobObject(job.h, process.h)) job.reset();
  }
  ::ResumeThread(thread.h);
  outWrite.reset();
  errWrite.reset();
  inRead.reset();
  nulIn.reset();
  nulErr.reset();

  ReadJob outJob{outRead.h, {}};
  ReadJob errJob{errRead.h, {}};
  WriteJob inJob{inWrite.h, launch.input ? std::string_view(*launch.input) : std::string_view()};
  inWrite.h = nullptr;  // the writer thread closes it
  std::vector<HANDLE> threads;
  threads.push_back(::CreateThread(nullptr, 0, readPipe, &outJob, 0, nullptr));
  if (errRead) threads.push_back(::CreateThread(nullptr, 0, readPipe, &errJob, 0, nullptr));
  HANDLE writer = nullptr;
  if (inJob.pipe != nullptr) {
    writer = ::CreateThread(nullptr, 0, writePipe, &inJob, 0, nullptr);
    if (writer == nullptr) ::CloseHandle(inJob.pipe);
  }
  if (writer != nullptr) threads.push_back(writer);

  ProcessResult result;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(launch.timeout.count());
  const auto remaining = [&]() -> DWORD {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
  };
  const auto terminate = [&] {
    if (job) ::TerminateJobObject(job.h, 1);
    ::TerminateProcess(process.h, 1);
  };
  if (::WaitForSingleObject(process.h, remaining()) == WAIT_TIMEOUT) {
    terminate();
    result.timedOut = true;
    ::WaitForSingleObject(process.h, INFINITE);
  }
  // Descendants may still hold the pipes: they get the rest of the time limit.
  if (::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                               remaining()) == WAIT_TIMEOUT) {
    terminate();
    if (::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                 kDrainGraceMs) == WAIT_TIMEOUT) {
      for (HANDLE t : threads) ::CancelSynchronousIo(t);
      ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    }
  }
  for (HANDLE t : threads) ::CloseHandle(t);
  if (inJob.pipe != nullptr) ::CloseHandle(inJob.pipe);

  DWORD code = 1;
  ::GetExitCodeProcess(process.h, &code);
  result.exitStatus = static_cast<int>(code);
  result.output = std::move(outJob.data);
  result.errorOutput = std::move(errJob.data);
  return result;
}

std::string describeExit(const ProcessResult& result) {
  return "exit status " + std::to_string(result.exitStatus);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(fromWide(wargv[i]));
  ::LocalFree(wargv);
  return args;
}

std::uint32_t currentProcessId() { return ::GetCurrentProcessId(); }

Result<std::string> currentExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(lastError("GetModuleFileName"));
    if (n < buf.size()) {
      buf.resize(n);
      return fromWide(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string readStandardInputChunk() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return {};
  char buf[65536];
  DWORD n = 0;
  if (!::ReadFile(in, buf, sizeof buf, &n, nullptr)) return {};
  return std::string(buf, n);
}

std::string readAllStandardInput() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string data;
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return data;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
  return data;
}

namespace {
void writeTo(DWORD which, std::string_view text) {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    const std::wstring w = toWide(text);
    DWORD n = 0;
    ::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}
}  // namespace

void writeStandardOutput(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeStandardError(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace kovo::platform
