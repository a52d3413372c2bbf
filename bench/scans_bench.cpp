// kovo_scans_bench: the file-integrity scan's two costs, each against a
// floor measured in the same run.
//
//   build/linux-release/bin/kovo_scans_bench [hash-size-in-MiB] [files]
//
// 1. hashFile on a file in the page cache (1 GiB by default), for several
//    buffer sizes, against `openssl speed -evp sha256 -bytes 16384`.
// 2. scanFim over a tree of small files (20,000 by default, 20 per folder,
//    folders nested three deep): files per second, and the walk alone
//    (nothing included) against `find DIR -type f | wc -l`.
// Everything it writes goes to one temporary folder, removed before it ends.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "scans/fim_scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool writePattern(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) >> 3);
  for (std::uint64_t done = 0; done < bytes && out; done += chunk.size()) {
    chunk[0] = static_cast<char>(done >> 20);
    out.write(chunk.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), bytes - done)));
  }
  return static_cast<bool>(out);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The 16384-byte column of openssl speed's sha256 line, in bytes per second.
double opensslSha256() {
  const std::string out = run("openssl speed -evp sha256 -bytes 16384 -seconds 3 2>/dev/null");
  const auto line = out.rfind("sha256");
  if (line == std::string::npos) return 0;
  std::string last = out.substr(line);
  last = last.substr(0, last.find('\n'));
  const auto k = last.rfind('k');
  const auto space = last.rfind(' ', k);
  if (k == std::string::npos || space == std::string::npos) return 0;
  return std::atof(last.substr(space + 1, k - space - 1).c_str()) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  const fs::path dir = fs::path(kovo::platform::tempDirectory()) /
                       ("kovo-scans-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const fs::path big = dir / "big.bin";
  if (!writePattern(big, mib << 20)) {
    std::fprintf(stderr, "could not write %s\n", big.c_str());
    fs::remove_all(dir);
    return 1;
  }
  (void)kovo::scans::hashFile(big.string());  // into the page cache
  const double bytes = static_cast<double>(mib << 20);
  // The floor is measured before and after the hashing rounds and the
  // faster figure kept, so a busy moment on the machine cannot flatter us.
  double openssl = opensslSha256();
  std::vector<std::pair<std::size_t, double>> rates;  // buffer size, bytes per second
  for (std::size_t buffer :
       {std::size_t{16} << 10, std::size_t{64} << 10, std::size_t{128} << 10,
        kovo::scans::kHashBufferBytes, std::size_t{1} << 20, std::size_t{4} << 20}) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
      const auto start = Clock::now();
      const auto digest = kovo::scans::hashFile(big.string(), buffer);
      best = std::min(best, seconds(Clock::now() - start));
      if (!digest) std::fprintf(stderr, "hash failed: %s\n", digest.error().message().c_str());
    }
    rates.emplace_back(buffer, bytes / best);
  }
  const double opensslAfter = opensslSha256();
  std::printf("openssl speed -evp sha256 -bytes 16384: %.0f MB/s before, %.0f MB/s after\n",
              openssl / 1e6, opensslAfter / 1e6);
  openssl = std::max(openssl, opensslAfter);
  for (const auto& [buffer, rate] : rates) {
    std::printf("hashFile %4zu KiB buffer%s: %.0f MB/s (%.2fx openssl)\n", buffer >> 10,
                buffer == kovo::scans::kHashBufferBytes ? " (the default)" : "", rate / 1e6,
                openssl > 0 ? rate / openssl : 0.0);
  }
  fs::remove(big);

  const fs::path tree = dir / "tree";
  for (int i = 0; i < files; ++i) {
    const int folder = i / 20;
    const fs::path sub = tree / ("a" + std::to_string(folder / 100)) /
                         ("b" + std::to_string(folder / 10 % 10)) /
                         ("c" + std::to_string(folder % 10));
    if (i % 20 == 0) fs::create_directories(sub);
    std::ofstream(sub / ("f" + std::to_string(i) + ".txt"))
        << "file " << i << " of the integrity bench\n";
  }
  const auto findStart = Clock::now();
  const std::string counted = run("find '" + tree.string() + "' -type f | wc -l");
  const double findSeconds = seconds(Clock::now() - findStart);

  const auto walkStart = Clock::now();
  const auto walked = kovo::scans::scanFim(tree.string(), true, 2000, {"nothing-matches"}, {});
  const double walkSeconds = seconds(Clock::now() - walkStart);

  // The limit stops at 2000 files a watch; the bench lifts it by scanning
  // each top-level folder as one watch, as a portal would split a tree.
  std::size_t hashed = 0;
  const auto scanStart = Clock::now();
  for (const auto& top : fs::directory_iterator(tree)) {
    hashed += kovo::scans::scanFim(top.path().string(), true, 2000, {}, {}).entries.size();
  }
  const double scanSeconds = seconds(Clock::now() - scanStart);
  std::printf("find -type f | wc -l: %d files in %.3f s\n", std::atoi(counted.c_str()),
              findSeconds);
  std::printf("scanFim walk only (nothing included, %zu listed): %.3f s (%.2fx find)\n",
              walked.entries.size(), walkSeconds,
              findSeconds > 0 ? walkSeconds / findSeconds : 0.0);
  std::printf("scanFim with hashing: %zu files in %.3f s, %.0f files/s\n", hashed, scanSeconds,
              hashed / scanSeconds);
  fs::remove_all(dir);
  return 0;
}
