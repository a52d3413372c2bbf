#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/posix/errors.h"
#include "platform/posix/spawn.h"
#include "platform/process.h"

extern char** environ;

namespace kovo::platform {

namespace {

using posix::errnoText;

std::string envName(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = envName(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || envName(x) == name;
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int out, int in, int wakeRead, int wakeWrite,
             std::function<void(std::string_view)> onOutput)
      : pid_(pid), out_(out), in_(in), wakeRead_(wakeRead), wakeWrite_(wakeWrite),
        onOutput_(std::move(onOutput)) {
    io_ = std::thread([this] { ioLoop(); });
  }

  ~PosixChild() override {
    if (!waited_) {
      kill();
      (void)wait();
    }
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
  }

  Status writeInput(std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      if (inputClosed_ || in_ < 0) return fail("write |1: file already closed");
      if (queue_.size() + data.size() > kMaxQueuedInput) return fail("input queue full");
      queue_.append(data);
    }
    wake();
    return {};
  }

  void closeInput() override {
    {
      std::lock_guard lock(mu_);
      inputClosed_ = true;
      queue_.clear();
      if (ioDone_) closeFd(in_);
    }
    wake();
  }

  void kill() override {
    std::lock_guard lock(mu_);
    // Until it is reaped the pid cannot name another process.
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  int wait() override {
    waited_ = true;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
      std::lock_guard lock(mu_);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    {
      std::unique_lock lock(mu_);
      if (!ioDoneCv_.wait_for(lock, kDrainGrace, [&] { return ioDone_; })) stopIo_ = true;
    }
    wake();
    if (io_.joinable()) io_.join();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
  }

 private:
  void wake() {
    const char b = 1;
    (void)!::write(wakeWrite_, &b, 1);  // a full wake pipe already wakes the loop
  }

  void ioLoop() {
    char buf[65536];
    while (true) {
      bool wantWrite = false;
      {
        std::lock_guard lock(mu_);
        if (stopIo_) break;
        if (inputClosed_) closeFd(in_);
        wantWrite = in_ >= 0 && !queue_.empty();
      }
      pollfd fds[3] = {{out_, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {-1, 0, 0}};
      int count = 2;
      if (wantWrite) fds[count++] = pollfd{in_, POLLOUT, 0};
      if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) {
        while (::read(wakeRead_, buf, sizeof buf) > 0) {
        }
      }
      if (count == 3 && fds[2].revents != 0) writeQueued(fds[2].revents);
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0) {
          if (onOutput_) onOutput_(std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          break;  // every writer of the pipe has gone
        }
      }
    }
    closeFd(out_);
    std::lock_guard lock(mu_);
    closeFd(in_);
    ioDone_ = true;
    ioDoneCv_.notify_all();
  }

  void writeQueued(short revents) {
    std::lock_guard lock(mu_);
    if (in_ < 0) return;
    if (revents & (POLLERR | POLLHUP)) {
      closeFd(in_);  // the reader has gone; later writes fail
      queue_.clear();
      return;
    }
    const ssize_t n = ::write(in_, queue_.data(), queue_.size());
    if (n > 0) {
      queue_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      closeFd(in_);
      queue_.clear();
    }
  }

  const pid_t pid_;
  int out_;
  int in_;  // guarded by mu_
  int wakeRead_;
  int wakeWrite_;
  std::function<void(std::string_view)> onOutput_;
  std::thread io_;
  bool waited_ = false;

  std::mutex mu_;
  std::condition_variable ioDoneCv_;
  std::string queue_;
  bool inputClosed_ = false;
  bool reaped_ = false;
  bool stopIo_ = false;
  bool ioDone_ = false;
};

bool makePipe(int fds[2], int flags) { return ::pipe2(fds, O_CLOEXEC | flags) == 0; }

}  // namespace

Result<std::unique_ptr<ChildProcess>> startChild(ChildSpec launch) {
  static std::once_flag sigpipe;
  std::call_once(sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  ASSIGN_OR_RETURN(const std::string path, findExecutable(launch.program));

  int out[2], in[2], wakeFds[2];
  if (!makePipe(out, 0)) return fail("pipe: " + errnoText(errno));
  if (!makePipe(in, 0)) {
    ::close(out[0]);
    ::close(out[1]);
    return fail("pipe: " + errnoText(errno));
  }
  if (!makePipe(wakeFds, O_NONBLOCK)) {
    for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
    return fail("pipe: " + errnoText(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attr;
  posix::initSpawnAttributes(attr);

  std::vector<std::string> argvStore{launch.program};
  argvStore.insert(argvStore.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = posix::cStrings(argvStore);
  std::vector<std::string> envStore = childEnvironment(launch.extraEnvironment);
  std::vector<char*> envp = posix::cStrings(envStore);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(in[0]);
  if (rc != 0) {
    for (int fd : {out[0], in[1], wakeFds[0], wakeFds[1]}) ::close(fd);
    return fail("fork/exec " + path + ": " + errnoText(rc));
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<ChildProcess>(
      new PosixChild(pid, out[0], in[1], wakeFds[0], wakeFds[1], std::move(launch.onOutput)));
}

std::string defaultCommandShell() { return "/bin/sh"; }

}  // namespace kovo::platform
