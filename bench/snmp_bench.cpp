// kovo_snmp_bench: a bulk walk of a loopback snmpd's whole tree through our
// engine against net-snmp's `snmpbulkwalk -Cr50` of the same tree, for v2c
// and for v3 authPriv (SHA/AES), in alternating rounds; prints the median
// times, OIDs per second and the ratio (ours / snmpbulkwalk).
//
//   build/linux-release/bin/kovo_snmp_bench [rounds, default 5]
//
// Needs snmpd and snmpbulkwalk (Debian's snmpd and snmp packages).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <asio.hpp>

#include "platform/child_process.h"
#include "platform/process.h"
#include "snmp/session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kovo::snmp::Oid;
using kovo::snmp::Session;
using kovo::snmp::SessionSettings;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return socket.local_endpoint().port();
}

struct Walk {
  double seconds = 0;
  std::size_t oids = 0;
};

Walk ours(const SessionSettings& settings) {
  const auto start = Clock::now();
  auto session = Session::connect(settings);
  if (!session) {
    std::fprintf(stderr, "connect: %s\n", session.error().message().c_str());
    std::exit(1);
  }
  Walk w;
  const auto walked = (*session)->bulkWalk(Oid{1, 3, 6, 1}, [&](const kovo::snmp::VarBind&) { ++w.oids; });
  if (!walked) {
    std::fprintf(stderr, "walk: %s\n", walked.error().message().c_str());
    std::exit(1);
  }
  w.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return w;
}

Walk netSnmp(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  kovo::platform::ProcessSpec launch{"snmpbulkwalk", args, std::nullopt, kovo::platform::OutputCapture::kStdoutOnly,
                                     std::chrono::milliseconds(120'000)};
  const auto ran = kovo::platform::runProcess(launch);
  if (!ran || ran->exitStatus != 0) {
    std::fprintf(stderr, "snmpbulkwalk failed\n");
    std::exit(1);
  }
  Walk w;
  w.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // One binding per line that starts with its name; values may span lines.
  std::size_t at = 0;
  for (std::size_t nl = 0; at < ran->output.size(); at = nl + 1) {
    nl = ran->output.find('\n', at);
    if (ran->output[at] == '.') ++w.oids;
    if (nl == std::string::npos) break;
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / ("kovo-snmp-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::uint16_t port = freePort();
  {
    std::ofstream conf(dir / "snmpd.conf");
    conf << "agentAddress udp:127.0.0.1:" << port << "\nrocommunity public 127.0.0.1\n"
         << "createUser bench SHA \"benchauthpass\" AES \"benchprivpass\"\nrouser bench priv\n"
         << "persistentDir " << (dir / "persist").string() << "\n";
  }
  auto snmpd = kovo::platform::startChild(
      {"/usr/sbin/snmpd", {"-f", "-Lo", "-C", "-c", (dir / "snmpd.conf").string(), "-I", "-smux,mteTrigger,mteTriggerConf"}, {}, {}});
  if (!snmpd) {
    std::fprintf(stderr, "snmpd: %s\n", snmpd.error().message().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));

  SessionSettings v2c;
  v2c.host = "127.0.0.1";
  v2c.port = port;
  SessionSettings v3 = v2c;
  v3.version = kovo::snmp::Version::k3;
  v3.userName = "bench";
  v3.level = kovo::snmp::SecurityLevel::kAuthPriv;
  v3.auth = kovo::snmp::AuthProtocol::kSha1;
  v3.authPassphrase = "benchauthpass";
  v3.priv = kovo::snmp::PrivProtocol::kAes128;
  v3.privPassphrase = "benchprivpass";
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> v2cArgs = {"-v2c", "-c", "public", "-Cr50", "-On", "-Oq", target, "1.3.6.1"};
  const std::vector<std::string> v3Args = {"-v3", "-l", "authPriv", "-u", "bench", "-a", "SHA", "-A", "benchauthpass",
                                           "-x", "AES", "-X", "benchprivpass", "-Cr50", "-On", "-Oq", target, "1.3.6.1"};

  struct Row {
    const char* name;
    const SessionSettings* settings;
    const std::vector<std::string>* args;
  };
  for (const Row& row : {Row{"v2c", &v2c, &v2cArgs}, Row{"v3 authPriv SHA/AES", &v3, &v3Args}}) {
    std::vector<double> a, b;
    std::size_t oidsA = 0, oidsB = 0;
    for (int i = 0; i < rounds; ++i) {
      const Walk x = ours(*row.settings);
      const Walk y = netSnmp(*row.args);
      a.push_back(x.seconds);
      b.push_back(y.seconds);
      oidsA = x.oids;
      oidsB = y.oids;
    }
    const double ma = median(a), mb = median(b);
    std::printf("%-20s engine %.3f s (%zu OIDs, %.0f OIDs/s)  snmpbulkwalk %.3f s (%zu OIDs, %.0f OIDs/s)  ratio %.2f\n",
                row.name, ma, oidsA, oidsA / ma, mb, oidsB, oidsB / mb, ma / mb);
  }
  (*snmpd)->kill();
  (*snmpd)->wait();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
