// kovo_flow_bench: the flow collector's highest drop-free ingest rate and
// its CPU time per flow record, side by side with nfcapd (Debian's nfdump
// package) fed by the same sender in the same run, both with a 4 MiB
// receive buffer. The sender is a child process sending v5 datagrams of
// 30 records each to loopback at a fixed pace for two seconds per rate.
//
//   build/linux-release/bin/kovo_flow_bench
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "netflow_datagram.h"
#include "platform/process.h"
#include "traffic/flow_collector.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kovo::traffic::testing::datagram;
using kovo::traffic::testing::ip;
using kovo::traffic::testing::Record;

constexpr auto kSendFor = 2s;

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return s.local_endpoint().port();
}

// Sends rate datagrams a second for kSendFor from a child process; returns
// how many were sent.
std::uint64_t sendFromChild(std::uint16_t port, std::uint64_t rate) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[0]);
    // 1,000 distinct five-tuples, 30 per datagram, cycling.
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int d = 0; d < 34; ++d) {
      std::vector<Record> records;
      for (int r = 0; r < 30; ++r) {
        records.push_back({ip(10, 0, d, r), ip(10, 1, 0, 1), static_cast<std::uint16_t>(1024 + r), 443, 6, 2, 1400});
      }
      datagrams.push_back(datagram(records));
    }
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::v4());
    s.connect(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::uint64_t total = rate * std::chrono::duration_cast<std::chrono::seconds>(kSendFor).count();
    const auto start = Clock::now();
    std::uint64_t sent = 0;
    while (sent < total) {
      // Pace in steps of 1 ms.
      const auto due = static_cast<std::uint64_t>(
          std::chrono::duration<double>(Clock::now() - start).count() * static_cast<double>(rate));
      for (; sent < std::min(due, total); ++sent) {
        std::error_code ec;
        s.send(asio::buffer(datagrams[sent % datagrams.size()]), 0, ec);
      }
      std::this_thread::sleep_for(1ms);
    }
    (void)!::write(pipefd[1], &sent, sizeof sent);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::uint64_t sent = 0;
  (void)!::read(pipefd[0], &sent, sizeof sent);
  ::close(pipefd[0]);
  ::waitpid(child, nullptr, 0);
  return sent;
}

double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  std::uint64_t sent = 0;  // datagrams
  std::uint64_t flows = 0;  // records taken
  double cpu = 0;           // seconds of the collector's process
};

Run ours(std::uint64_t rate) {
  kovo::traffic::FlowSettings settings;
  settings.port = 0;
  settings.bindAddress = "127.0.0.1";
  settings.interval = std::chrono::hours(1);
  auto collector = kovo::traffic::FlowCollector::start(settings, [](const kovo::traffic::FlowReport&) {});
  if (!collector) return {};
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  Run r;
  r.sent = sendFromChild((*collector)->port(), rate);
  std::this_thread::sleep_for(300ms);
  ::getrusage(RUSAGE_SELF, &after);
  const auto report = (*collector)->closeWindow();
  r.flows = report.total_flows;
  r.cpu = cpuSeconds(after) - cpuSeconds(before);
  return r;
}

double processCpu(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // utime and stime: fields 14 and 15 of the line, 12 and 13 after ")".
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Run nfcapd(std::uint64_t rate) {
  const auto dir = std::filesystem::temp_directory_path() / ("kovo-flow-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::uint16_t port = freePort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string p = std::to_string(port), d = dir.string();
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execlp("nfcapd", "nfcapd", "-w", d.c_str(), "-b", "127.0.0.1", "-p", p.c_str(), "-B", "4194304", nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(500ms);
  const double cpuBefore = processCpu(pid);
  Run r;
  r.sent = sendFromChild(port, rate);
  std::this_thread::sleep_for(300ms);
  r.cpu = processCpu(pid) - cpuBefore;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  kovo::platform::ProcessSpec dump;
  dump.program = "nfdump";
  dump.args = {"-R", dir.string(), "-I"};
  if (auto out = kovo::platform::runProcess(dump)) {
    const auto at = out->output.find("Flows: ");
    if (at != std::string::npos) r.flows = std::stoull(out->output.substr(at + 7));
  }
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace

int main() {
  const bool haveNfcapd = kovo::platform::findExecutable("nfcapd").has_value();
  std::printf("%10s | %-34s | %-34s\n", "datagrams/s", "ours: taken, ns CPU/flow", "nfcapd: taken, ns CPU/flow");
  std::uint64_t oursBest = 0, theirsBest = 0;
  double oursNs = 0, theirsNs = 0;
  for (const std::uint64_t rate : {10'000, 20'000, 40'000, 80'000, 160'000}) {
    const Run a = ours(rate);
    const Run b = haveNfcapd ? nfcapd(rate) : Run{};
    const auto ns = [](const Run& r) { return r.flows ? r.cpu * 1e9 / static_cast<double>(r.flows) : 0.0; };
    std::printf("%10llu | %8.4f%% of %8llu, %8.1f ns | %8.4f%% of %8llu, %8.1f ns\n",
                static_cast<unsigned long long>(rate), 100.0 * a.flows / (30.0 * a.sent),
                static_cast<unsigned long long>(a.sent), ns(a), 100.0 * b.flows / (30.0 * b.sent),
                static_cast<unsigned long long>(b.sent), ns(b));
    if (a.flows == 30 * a.sent) {
      oursBest = rate;
      oursNs = ns(a);
    }
    if (b.flows == 30 * b.sent && b.sent > 0) {
      theirsBest = rate;
      theirsNs = ns(b);
    }
  }
  std::printf("highest drop-free rate: ours %llu/s, nfcapd %llu/s; CPU per flow there: ours %.1f ns, nfcapd %.1f ns\n",
              static_cast<unsigned long long>(oursBest), static_cast<unsigned long long>(theirsBest), oursNs, theirsNs);
  return 0;
}
