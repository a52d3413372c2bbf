// kovo_deploy_bench: downloadFile against curl on the same 1 GiB file from a
// loopback HTTPS server (the development portal's file server, in a child
// process so that its buffers do not count), with the download's growth of
// this process's resident memory (peak VmHWM over the resident set before).
//
//   build/linux-release/bin/kovo_deploy_bench [size-in-MiB]
//
// Needs about twice the size free in the temporary folder; everything it
// writes is removed before it ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deploy/download.h"
#include "file_server.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool writePattern(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) >> 3);
  for (std::uint64_t done = 0; done < bytes && out; done += chunk.size()) {
    chunk[0] = static_cast<char>(done >> 20);  // no two MiB alike
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), bytes - done)));
  }
  return static_cast<bool>(out);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t bytes = mib << 20;
  const fs::path work = fs::path(kovo::platform::tempDirectory()) / ("kovo-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "state");
  const fs::path source = work / "big.bin", mine = work / "agent.bin", theirs = work / "curl.bin";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{work};
  if (!writePattern(source, bytes)) {
    std::fprintf(stderr, "could not write %s\n", source.c_str());
    return 1;
  }

  // The server lives in a child process, forked before this one has threads.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(pipeFds[0]);
    kovo::devportal::FileServer files({.stateDir = work / "state"});
    files.addFile("big.bin", source);
    const int port = files.start() ? files.port() : -1;
    if (::write(pipeFds[1], &port, sizeof port) != sizeof port) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(pipeFds[1]);
  int port = -1;
  if (::read(pipeFds[0], &port, sizeof port) != sizeof port || port <= 0) {
    std::fprintf(stderr, "the file server did not start\n");
    return 1;
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/files/big.bin";
  // The agent reads SSL_CERT_FILE; the curl program CURL_CA_BUNDLE.
  ::setenv("SSL_CERT_FILE", (work / "state" / "ca.pem").c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", (work / "state" / "ca.pem").c_str(), 1);

  // Rounds in alternating order, each after a sync, so that neither side
  // pays for the other's (or the source file's) disk writeback; medians.
  constexpr int kRounds = 3;
  std::vector<double> agentTimes, curlTimes, curlHashTimes;
  long before = 0, peak = 0;
  std::uint64_t agentBytes = 0, curlBytes = 0;
  bool digestOk = true;
  int curlStatus = 0;
  const auto want = kovo::devportal::fileSha256(source);
  const auto runAgent = [&]() -> bool {
    ::sync();
    // Peak resident set from here on (clear_refs 5 resets VmHWM).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long b = residentKiB();
    const auto t0 = Clock::now();
    const auto got = kovo::deploy::downloadFile(url, mine.string());
    agentTimes.push_back(seconds(Clock::now() - t0));
    const long p = statusKiB("VmHWM:");
    if (!got) {
      std::fprintf(stderr, "downloadFile: %s\n", got.error().message().c_str());
      return false;
    }
    if (p - b > peak - before) before = b, peak = p;
    agentBytes = got->bytes;
    digestOk = digestOk && want && *want == got->sha256;
    fs::remove(mine);
    return true;
  };
  const auto runCurl = [&] {
    ::sync();
    const std::string curl = "curl -s -o '" + theirs.string() + "' '" + url + "'";
    const auto t1 = Clock::now();
    curlStatus = std::max(curlStatus, std::system(curl.c_str()));
    curlTimes.push_back(seconds(Clock::now() - t1));
    curlBytes = fs::exists(theirs) ? fs::file_size(theirs) : 0;
    // The same file hashed afterwards: what a download without overlap costs.
    curlStatus = std::max(curlStatus, std::system(("openssl dgst -sha256 '" + theirs.string() + "' >/dev/null").c_str()));
    curlHashTimes.push_back(seconds(Clock::now() - t1));
    fs::remove(theirs);
  };
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    if (round % 2 == 0) {
      ok = runAgent();
      runCurl();
    } else {
      runCurl();
      ok = runAgent();
    }
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  if (!ok) return 1;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double agentTime = median(agentTimes), curlTime = median(curlTimes),
               curlHashTime = median(curlHashTimes);

  std::printf("file            %llu MiB over https://127.0.0.1 (loopback), median of %d rounds\n",
              static_cast<unsigned long long>(mib), kRounds);
  std::printf("downloadFile    %.2f s  %.0f MiB/s  %llu bytes  sha256 %s\n", agentTime,
              static_cast<double>(mib) / agentTime, static_cast<unsigned long long>(agentBytes),
              digestOk ? "matches" : "DIFFERS");
  std::printf("curl -s -o      %.2f s  %.0f MiB/s  %llu bytes  exit %d\n", curlTime,
              static_cast<double>(mib) / curlTime, static_cast<unsigned long long>(curlBytes), curlStatus);
  std::printf("curl, openssl  %.2f s  (the transfer, then the hash)\n", curlHashTime);
  std::printf("ratio           %.2f (downloadFile time / curl time), %.2f against curl then openssl dgst\n",
              agentTime / curlTime, agentTime / curlHashTime);
  std::printf("resident memory %ld KiB before, peak %ld KiB during the download: growth %ld KiB\n", before, peak,
              peak - before);
  return 0;
}
