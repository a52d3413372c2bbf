#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/posix/errors.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace kovo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// After a kill, how long to wait for the pipes to reach end of file: a
// descendant that left the process group may still hold them open.
constexpr std::chrono::milliseconds kDrainGrace{2000};

using posix::errnoCase;
using posix::errnoText;

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.fd = fds[0];
  writeEnd.fd = fds[1];
  return true;
}

void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

Result<std::string> findExecutable(std::string_view name) {
  const std::string n(name);
  if (n.empty()) return fail("exec: no command");
  if (n.find('/') != std::string::npos) {
    if (isExecutableFile(n)) return n;
    return fail("exec: " + std::string(n) + ": " + errnoText(errno ? errno : ENOENT));
  }
  const std::string path = getEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + n;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return fail("exec: \"" + n + "\": executable file not found in $PATH");
}

Result<ProcessResult> runProcess(const ProcessSpec& launch) {
  ignoreSigpipeOnce();
  ASSIGN_OR_RETURN(const std::string path, findExecutable(launch.program));

  Fd outRead, outWrite, errRead, errWrite, inRead, inWrite;
  if (!makePipe(outRead, outWrite)) return fail("pipe: " + errnoText(errno));
  if (launch.capture == OutputCapture::kSeparate && !makePipe(errRead, errWrite)) {
    return fail("pipe: " + errnoText(errno));
  }
  if (launch.input && !makePipe(inRead, inWrite)) return fail("pipe: " + errnoText(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.input) {
    posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
  switch (launch.capture) {
    case OutputCapture::kStdoutOnly:
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      break;
    case OutputCapture::kMerged:
      posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 2);
      break;
    case OutputCapture::kSeparate:
      posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
      break;
  }
  if (!launch.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());
  }
  posix_spawnattr_t attr;
  posix::initSpawnAttributes(attr);

  std::vector<std::string> argvStore{launch.program};
  argvStore.insert(argvStore.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = posix::cStrings(argvStore);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("fork/exec " + path + ": " + errnoText(rc));

  outWrite.reset();
  errWrite.reset();
  inRead.reset();
  if (inWrite.fd >= 0) ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);

  ProcessResult result;
  const std::string_view input = launch.input ? std::string_view(*launch.input) : std::string_view();
  std::size_t written = 0;
  if (inWrite.fd >= 0 && input.empty()) inWrite.reset();

  auto deadline = Clock::now() + launch.timeout;
  bool killed = false;
  char buf[65536];
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    pollfd fds[3];
    int count = 0;
    const auto add = [&](Fd& f, short events) {
      if (f.fd >= 0) fds[count++] = pollfd{f.fd, events, 0};
    };
    add(outRead, POLLIN);
    add(errRead, POLLIN);
    add(inWrite, POLLOUT);
    const auto now = Clock::now();
    if (now >= deadline) {
      if (killed) break;  // the grace after the kill has passed too
      ::kill(-pid, SIGKILL);
      result.timedOut = true;
      killed = true;
      inWrite.reset();
      deadline = Clock::now() + kDrainGrace;
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int ready = ::poll(fds, count, static_cast<int>(wait));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inWrite.fd) {
        const ssize_t n = ::write(inWrite.fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size() ||
            (fds[i].revents & (POLLERR | POLLHUP))) {
          inWrite.reset();
        }
        continue;
      }
      Fd& src = fds[i].fd == outRead.fd ? outRead : errRead;
      std::string& dst = &src == &outRead ? result.output : result.errorOutput;
      const ssize_t n = ::read(src.fd, buf, sizeof buf);
      if (n > 0) {
        dst.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        src.reset();
      }
    }
  }
  inWrite.reset();
  outRead.reset();
  errRead.reset();

  // The pipes can close before the program ends (it closed its output, or
  // left it to a descendant): the time limit still applies to the wait.
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (r == 0) {
      if (Clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        result.timedOut = true;
        killed = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitStatus = -1;
    result.signal = WTERMSIG(status);
  }
  // Leftovers of the group (children that outlived their parent) go too.
  if (killed) ::kill(-pid, SIGKILL);
  return result;
}

std::string describeExit(const ProcessResult& result) {
  if (result.signal != 0) {
    if (result.signal == SIGKILL) return "signal: killed";
    const char* name = ::strsignal(result.signal);
    return "signal: " + errnoCase(name ? name : "unknown signal");
  }
  return "exit status " + std::to_string(result.exitStatus);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::string> currentExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail("readlink /proc/self/exe: " + errnoText(errno));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string readStandardInputChunk() {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    if (n == 0 || errno != EINTR) return {};
  }
}

std::string readAllStandardInput() {
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return data;
}

namespace {
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void writeStandardOutput(std::string_view text) { writeAll(1, text); }
void writeStandardError(std::string_view text) { writeAll(2, text); }

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace kovo::platform
