// kovo_test_service: a service program whose start and stop only leave
// lines in "<its own path>.log" (the service manager starts it without
// arguments, so the log's place comes from the executable's). Tests copy it
// under a unique name, register it, and read the log:
//   "service" or "foreground"   how it was started (isInteractive)
//   "pid <n>"                   on Linux, for the test to signal it
//   "started", "stopped"        the ServiceProgram calls
//   "error: <text>"             runService or runInForeground failed
// A file "<its own path>.fail" makes start fail.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/service.h"

namespace {

using namespace kovo;

class MarkerProgram : public platform::ServiceProgram {
 public:
  MarkerProgram(std::string log, bool failStart) : log_(std::move(log)), failStart_(failStart) {}

  Status start() override {
    if (failStart_) return fail("refusing to start");
    return platform::appendFile(log_, "started\n");
  }
  Status stop() override { return platform::appendFile(log_, "stopped\n"); }

 private:
  std::string log_;
  bool failStart_;
};

// "/proc/self" names this process on Linux; elsewhere there is no line.
void notePid(const std::string& log) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self", ec);
  if (!ec) (void)platform::appendFile(log, "pid " + self.string() + "\n");
}

}  // namespace

int main() {
  const auto exe = platform::currentExecutablePath();
  if (!exe) return 3;
  const std::string log = *exe + ".log";
  std::error_code ec;
  MarkerProgram program(log, std::filesystem::exists(*exe + ".fail", ec));
  const bool interactive = platform::isInteractive();
  if (!platform::appendFile(log, interactive ? "foreground\n" : "service\n")) return 3;
  notePid(log);
  const Status status =
      interactive ? platform::runInForeground(program)
                  : platform::runService({"KovoTestService", "Kovo test service", ""}, program);
  if (!status) {
    (void)platform::appendFile(log, "error: " + status.error().message() + "\n");
    return 1;
  }
  return 0;
}
