#include "platform/child_process.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <mutex>

#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/windows/spawn_lock.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

using win::Handle;
using win::toWide;

std::wstring envName(std::wstring_view entry) {
  // "=C:=C:\dir" entries (the per-drive folders) have an empty name.
  const std::size_t eq = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, eq));
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && ::lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// The agent's environment with the extra entries replacing or adding names,
// as a CreateProcessW block: entries ended by NUL, the block by another NUL.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> add;
  for (const std::string& e : extra) add.push_back(toWide(e));
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring name = envName(p);
      const bool replaced =
          std::any_of(add.begin(), add.end(), [&](const std::wstring& x) { return sameName(envName(x), name); });
      if (!replaced) block.append(p).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const std::wstring& x : add) block.append(x).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE out, HANDLE in, std::function<void(std::string_view)> onOutput)
      : process_(process), out_(out), in_(in), onOutput_(std::move(onOutput)) {
    reader_.reset(::CreateThread(nullptr, 0, &WindowsChild::readMain, this, 0, nullptr));
    writer_.reset(::CreateThread(nullptr, 0, &WindowsChild::writeMain, this, 0, nullptr));
  }

  ~WindowsChild() override {
    if (!waited_) {
      kill();
      (void)wait();
    }
  }

  Status writeInput(std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      if (inputClosed_ || writerDone_) return fail("write |1: file already closed");
      if (queue_.size() + data.size() > kMaxQueuedInput) return fail("input queue full");
      queue_.append(data);
    }
    cv_.notify_all();
    return {};
  }

  void closeInput() override {
    {
      std::lock_guard lock(mu_);
      inputClosed_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    if (writer_) ::CancelSynchronousIo(writer_.h);  // a write the shell never reads
  }

  void kill() override { ::TerminateProcess(process_.h, 1); }

  int wait() override {
    waited_ = true;
    ::WaitForSingleObject(process_.h, INFINITE);
    if (reader_ && ::WaitForSingleObject(reader_.h, static_cast<DWORD>(kDrainGrace.count())) == WAIT_TIMEOUT) {
      stopThread(reader_.h);
    }
    closeInput();
    if (writer_) stopThread(writer_.h);
    DWORD code = 1;
    ::GetExitCodeProcess(process_.h, &code);
    return static_cast<int>(code);
  }

 private:
  // Cancels the thread's blocking I/O until it ends; a cancel that lands
  // between two calls is missed, so it is repeated.
  static void stopThread(HANDLE thread) {
    while (::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
      ::CancelSynchronousIo(thread);
      ::WaitForSingleObject(thread, 50);
    }
  }

  static DWORD WINAPI readMain(void* self) {
    auto* c = static_cast<WindowsChild*>(self);
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(c->out_.h, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (c->onOutput_) c->onOutput_(std::string_view(buf, n));
    }
    return 0;
  }

  static DWORD WINAPI writeMain(void* self) {
    auto* c = static_cast<WindowsChild*>(self);
    std::unique_lock lock(c->mu_);
    while (true) {
      c->cv_.wait(lock, [&] { return c->inputClosed_ || !c->queue_.empty(); });
      if (c->inputClosed_) break;
      const std::string chunk = std::move(c->queue_);
      c->queue_.clear();
      lock.unlock();
      std::string_view rest = chunk;
      bool ok = true;
      while (ok && !rest.empty()) {
        DWORD n = 0;
        ok = ::WriteFile(c->in_.h, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) != 0;
        rest.remove_prefix(n);
      }
      lock.lock();
      if (!ok) break;  // the shell's input has gone; later writes fail
    }
    c->writerDone_ = true;
    c->queue_.clear();
    c->in_.reset();
    return 0;
  }

  Handle process_;
  Handle out_;
  Handle in_;  // owned by the writer thread once it runs
  std::function<void(std::string_view)> onOutput_;
  Handle reader_;
  Handle writer_;
  bool waited_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::string queue_;
  bool inputClosed_ = false;
  bool writerDone_ = false;
};

Error lastError(std::string_view what) {
  return Error(std::string(what) + ": " + win::errorText(::GetLastError()));
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> startChild(ChildSpec launch) {
  ASSIGN_OR_RETURN(const std::string path, findExecutable(launch.program));
  std::wstring commandLine = toWide(joinWindowsCommandLine(path, launch.args));
  std::wstring env = environmentBlock(launch.extraEnvironment);

  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return fail(lastError("pipe"));
  Handle outRead(r), outWrite(w);
  if (!::CreatePipe(&r, &w, nullptr, 0)) return fail(lastError("pipe"));
  Handle inRead(r), inWrite(w);

  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lock(spawnMutex());
    HANDLE inherited[2] = {inRead.h, outWrite.h};
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRead.h;
    si.StartupInfo.hStdOutput = outWrite.h;
    si.StartupInfo.hStdError = outWrite.h;
    SIZE_T attrSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    DWORD flags = DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT;
    if (attrSize > 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
      if (::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr)) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
    const std::wstring app = toWide(path);
    const BOOL ok = ::CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                     env.data(), nullptr, &si.StartupInfo, &pi);
    const DWORD err = ::GetLastError();
    if (si.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(attrs);
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!ok) return fail("exec: " + path + ": " + win::errorText(err));
  }
  ::CloseHandle(pi.hThread);
  outWrite.reset();
  inRead.reset();
  auto child = std::make_unique<WindowsChild>(pi.hProcess, outRead.h, inWrite.h, std::move(launch.onOutput));
  outRead.h = nullptr;
  inWrite.h = nullptr;
  return std::unique_ptr<ChildProcess>(std::move(child));
}

std::string defaultCommandShell() { return "cmd.exe"; }

}  // namespace kovo::platform
