#include "netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "platform/process.h"

namespace kovo::testing {

namespace {

constexpr std::string_view kLabTag = "kvlab";

platform::ProcessResult runIp(const std::vector<std::string>& args, std::optional<std::string> input = {}) {
  platform::ProcessSpec launch;
  launch.program = "ip";
  launch.args = args;
  launch.input = std::move(input);
  launch.capture = platform::OutputCapture::kSeparate;
  launch.timeout = std::chrono::seconds(30);
  auto r = platform::runProcess(launch);
  return r ? *r : platform::ProcessResult{};
}

// Labs are named "kvlab<pid>-..."; those whose process is gone are leftovers.
void removeLeftovers() {
  const auto list = runIp({"netns", "list"});
  for (const std::string& line : splitLines(list.output)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kLabTag)) continue;
    const std::string pid = name.substr(kLabTag.size(), name.find('-') - kLabTag.size());
    if (pid.empty() || std::filesystem::exists("/proc/" + pid)) continue;
    runIp({"netns", "del", name});
  }
}

}  // namespace

std::string NetLab::unavailableReason() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (!platform::findExecutable("ip")) return "iproute2's ip is not installed";
  const std::string probe = std::string(kLabTag) + std::to_string(::getpid()) + "-probe";
  if (runIp({"netns", "add", probe}).exitStatus != 0) return "ip netns add fails here";
  runIp({"netns", "del", probe});
  return "";
}

NetLab::NetLab() : prefix_(std::string(kLabTag) + std::to_string(::getpid()) + "-") {
  removeLeftovers();
  static int labs = 0;
  prefix_ += std::to_string(labs++) + "-";
  bridge_ = prefix_ + "br";
  if (!ip({"netns", "add", bridge_})) return;
  namespaces_.push_back(bridge_);
  ip({"-n", bridge_, "link", "add", "br0", "type", "bridge"});
  ip({"-n", bridge_, "link", "set", "br0", "up"});
}

NetLab::~NetLab() {
  for (int fd : sockets_) ::close(fd);
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) runIp({"netns", "del", *it});
}

bool NetLab::ip(const std::vector<std::string>& args) {
  const auto r = runIp(args);
  if (r.exitStatus == 0) return true;
  std::string command = "ip";
  for (const auto& a : args) command += " " + a;
  ADD_FAILURE() << command << ": " << r.errorOutput;
  return false;
}

bool NetLab::ipBatch(const std::string& ns, const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  const auto r = runIp({"-n", ns, "-batch", "-"}, input);
  if (r.exitStatus == 0) return true;
  ADD_FAILURE() << "ip -batch: " << r.errorOutput;
  return false;
}

std::string NetLab::addHost(const std::string& name, const std::vector<std::string>& addresses,
                            const std::string& gateway) {
  const std::string ns = prefix_ + name;
  if (!ip({"netns", "add", ns})) return ns;
  namespaces_.push_back(ns);
  const std::string port = "v" + std::to_string(nextLink_++);
  ip({"link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name", port, "netns", bridge_});
  ip({"-n", bridge_, "link", "set", port, "master", "br0"});
  ip({"-n", bridge_, "link", "set", port, "up"});
  ip({"-n", ns, "link", "set", "lo", "up"});
  std::vector<std::string> batch;
  for (const auto& a : addresses) batch.push_back("addr add " + a + " dev eth0");
  if (!batch.empty()) ipBatch(ns, batch);
  ip({"-n", ns, "link", "set", "eth0", "up"});
  if (!gateway.empty()) ip({"-n", ns, "route", "add", "default", "via", gateway});
  return ns;
}

void NetLab::inside(const std::string& ns, const std::function<void()>& fn) {
  std::thread worker([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "cannot enter namespace " << ns;
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    fn();
  });
  worker.join();
}

void NetLab::listen(const std::string& ns, const std::string& address, int port) {
  inside(ns, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0) {
      ADD_FAILURE() << "cannot listen on " << address << ":" << port << " in " << ns;
    }
    if (fd >= 0) sockets_.push_back(fd);
  });
}

std::vector<std::string> NetLab::execIn(const std::string& ns, std::vector<std::string> command) {
  std::vector<std::string> args{"netns", "exec", ns};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace kovo::testing
