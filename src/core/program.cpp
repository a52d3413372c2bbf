#include "core/program.h"

#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "core/command_table.h"
#include "core/host_state.h"
#include "core/self_enroll.h"
#include "portal/identity.h"
#include "portal/reports.h"
#include "shell/sessions.h"
#include "traffic/flow_collector.h"

namespace kovo::core {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long Stop waits for the loop to wind down before it returns anyway:
// a long command keeps running until the process ends.
constexpr milliseconds kStopGrace{20'000};

}  // namespace

struct Program::State {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::condition_variable_any finishedCv;
  bool finished = false;
  commands::SeenCommands seen;  // for the life of the process
};

milliseconds LoopTiming::interval(std::int64_t seconds) const {
  // Beyond a year the portal's number means nothing; the cap keeps the
  // arithmetic from overflowing on whatever arrives.
  constexpr std::int64_t kMaxSeconds = 366LL * 24 * 3600;
  if (seconds < minIntervalSeconds) seconds = fallbackIntervalSeconds;
  return second * std::min(seconds, kMaxSeconds);
}

milliseconds LoopTiming::baseTick(milliseconds interval) const {
  return std::min(interval, second * maxTickSeconds);
}

void runCommandBatch(portal::Config& config, const std::vector<portal::Command>& commands,
                     commands::SeenCommands& seen) {
  const std::size_t left = commands::processCommands(config, commands, seen, agentCommandTables(),
                                                     commands::portalReporter(config));
  if (left > 0) {
    logLine(std::to_string(left) + " command(s) past the first " +
            std::to_string(commands::kMaxCommandsPerBatch) +
            " of this batch left for the next one");
  }
}

CheckinStep doCheckin(portal::Config& config, commands::SeenCommands& seen,
                      const portal::HostSections& sections) {
  auto reply = portal::checkin(config, sections);
  if (!reply) {
    logLine("check-in error: " + reply.error().message());
    return {};
  }
  if (!reply->commands.empty()) {
    logLine("check-in ok \u2014 executing " + std::to_string(reply->commands.size()) + " command(s)");
    runCommandBatch(config, reply->commands, seen);
  } else {
    logLine("check-in ok (next in " + std::to_string(reply->interval) + "s)");
  }
  return {reply->interval, reply->commands.size()};
}

std::size_t pollCommands(portal::Config& config, commands::SeenCommands& seen) {
  const auto cmds = portal::pollCmds(config);
  if (cmds.empty()) return 0;
  logLine("poll \u2014 executing " + std::to_string(cmds.size()) + " command(s)");
  runCommandBatch(config, cmds, seen);
  return cmds.size();
}

void Program::run(State& state, std::stop_token stop, const LoopTiming& timing, const LoopHooks& hooks) {
  const auto idle = [&] {
    std::unique_lock lock(state.mutex);
    state.wake.wait(lock, stop, [] { return false; });
  };
  portal::Config config;
  if (auto loaded = portal::loadConfig()) {
    config = *loaded;
  } else {
    auto embedded = enrollFromEmbedded();
    if (!embedded) {
      logLine("embedded enroll failed (" + embedded.error().message() + ") \u2014 idling");
      return idle();
    }
    if (!*embedded) {
      logLine("not enrolled (" + loaded.error().message() + ") \u2014 run `kovo-rmm-agent enroll` first; idling");
      return idle();
    }
    config = **embedded;
    logLine("self-enrolled from embedded token (asset #" + std::to_string(config.AssetID) + ")");
  }
  if (!portal::isSecureServerURL(config.Server)) {
    logLine("WARNING: server URL " + kovo::quoted(config.Server) +
            " is not https:// \u2014 agent secret and commands are exposed to network interception. "
            "Re-enroll against an https:// server.");
  }
  if (hooks.startFlowListener) hooks.startFlowListener(config);

  milliseconds interval = timing.interval(config.CheckinInterval);
  milliseconds baseTick = timing.baseTick(interval);
  Clock::time_point lastCheckin;
  std::optional<Clock::time_point> lastBatch;
  const auto checkinStep = [&] {
    const CheckinStep step = doCheckin(
        config, state.seen, hooks.hostSections ? hooks.hostSections() : collectHostSections());
    if (step.interval > 0) {
      interval = timing.interval(step.interval);
      baseTick = timing.baseTick(interval);
    }
    lastCheckin = Clock::now();
    if (step.commands > 0) lastBatch = lastCheckin;
  };

  milliseconds period = baseTick;  // the tick as configured, before the first check-in
  checkinStep();
  Clock::time_point next = Clock::now() + period;
  while (true) {
    {
      std::unique_lock lock(state.mutex);
      state.wake.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) break;
    const bool shellOpen = hooks.shellActive && hooks.shellActive();
    if (shellOpen && hooks.shellTick) hooks.shellTick(config);
    if (Clock::now() - lastCheckin >= interval) {
      checkinStep();
    } else if (pollCommands(config, state.seen) > 0) {
      lastBatch = Clock::now();
    }
    const Clock::time_point now = Clock::now();
    const bool busy = shellOpen || (lastBatch && now - *lastBatch < timing.second * timing.fastWindowSeconds);
    const milliseconds want = busy ? timing.second * timing.fastTickSeconds : baseTick;
    if (want != period) {
      period = want;
      next = now + period;
    } else {
      // A ticker's schedule: a late iteration gets one tick at once, then
      // the old rhythm resumes.
      next += period;
      if (next < now) next = now;
    }
  }
  if (hooks.shellCloseAll) hooks.shellCloseAll();
}

LoopHooks agentLoopHooks() {
  LoopHooks hooks;
  hooks.startFlowListener = traffic::startFlowListener;
  hooks.shellActive = shell::shellActive;
  hooks.shellTick = shell::shellTick;
  hooks.shellCloseAll = shell::shellCloseAll;
  return hooks;
}

Program::Program(LoopTiming timing, LoopHooks hooks) : timing_(timing), hooks_(std::move(hooks)) {}

Program::~Program() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  bool finished;
  {
    std::lock_guard lock(state_->mutex);
    finished = state_->finished;
  }
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();  // the process is ending; the loop owns its state
  }
}

Status Program::start() {
  state_ = std::make_shared<State>();
  thread_ = std::jthread([state = state_, timing = timing_, hooks = hooks_](std::stop_token stop) {
    run(*state, stop, timing, hooks);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finishedCv.notify_all();
  });
  return {};
}

Status Program::stop() {
  if (!thread_.joinable()) return {};
  thread_.request_stop();
  std::unique_lock lock(state_->mutex);
  state_->finishedCv.wait_for(lock, kStopGrace, [&] { return state_->finished; });
  return {};
}

}  // namespace kovo::core
