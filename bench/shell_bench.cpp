// CPU cost of one shell exchange (shellTick) with 10 open shells holding
// 64 KiB of output each: taking and splitting the buffers, the JSON body,
// and the answer's input lines written back to the shells.
//
//   build/linux-release/bin/kovo_shell_bench
//
// "CPU" is the calling thread's time per tick. BM_TickLocal answers the
// exchange in-process; BM_TickPortal posts it to a development portal on
// loopback (the HTTP client's work counts, the portal's thread does not).
// Each iteration refills the buffers with the timer paused.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "base/log.h"
#include "devportal.h"
#include "portal/identity.h"
#include "shell/sessions.h"

namespace {

using namespace kovo;
using namespace std::chrono_literals;

constexpr int kSessions = 10;
constexpr std::size_t kOutput = 64 * 1024;

// Every answer asks each shell for another 64 KiB.
std::vector<shell::ShellSyncIn> refillAnswer() {
  std::vector<shell::ShellSyncIn> in;
  for (int id = 1; id <= kSessions; ++id) {
    in.push_back({id, {"head -c " + std::to_string(kOutput) + " /dev/zero | tr '\\0' x"}, false});
  }
  return in;
}

void waitForOutput(const shell::SessionTable& table) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (table.bufferedOutput() < kSessions * kOutput && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

void runTicks(benchmark::State& state, const shell::SyncFunction& sync) {
  shell::SessionTable table;
  for (int id = 1; id <= kSessions; ++id) {
    if (!table.open(id, "cmd", 80, 24)) state.SkipWithError("shell did not start");
  }
  table.tick(sync);  // the first answer asks for output
  for (auto _ : state) {
    state.PauseTiming();
    waitForOutput(table);
    state.ResumeTiming();
    table.tick(sync);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSessions * kOutput));
}

void BM_TickLocal(benchmark::State& state) {
  runTicks(state, [](const std::vector<shell::ShellSyncOut>& out) -> Result<std::vector<shell::ShellSyncIn>> {
    std::string body = shell::shellSyncBody(out);
    benchmark::DoNotOptimize(body);
    return refillAnswer();
  });
}
BENCHMARK(BM_TickLocal)->Unit(benchmark::kMicrosecond);

void BM_TickPortal(benchmark::State& state) {
  setLogSink([](std::string_view) {});
  const auto dir = std::filesystem::temp_directory_path() / "kovo-shell-bench";
  std::filesystem::remove_all(dir);
  devportal::DevPortal portal{devportal::Options{.stateDir = dir}};
  if (!portal.start()) return state.SkipWithError("portal did not start");
  auto config = portal::enroll(portal.baseUrl(), portal.createToken(), {});
  if (!config) return state.SkipWithError("enroll failed");
  runTicks(state, [&](const std::vector<shell::ShellSyncOut>& out) {
    auto answer = shell::shellSync(*config, out);
    if (answer) *answer = refillAnswer();  // the portal knows no typed lines here
    return answer;
  });
  portal.stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TickPortal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
