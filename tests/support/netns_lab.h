// A small network of the test's own, in Linux network namespaces: a bridge
// and hosts joined to it by veth pairs. Nothing touches the machine's own
// interfaces; every namespace is removed when the lab goes (and labs left
// by a test process that died are removed by the next one).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kovo::testing {

class NetLab {
 public:
  // Root, iproute2 and namespaces that can be made here; else why not.
  static std::string unavailableReason();

  NetLab();
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  // A namespace with loopback up and eth0 on the bridge holding the
  // addresses (each "a.b.c.d/len"); a default route via gateway when given.
  // Returns the namespace's name, for `ip netns exec`.
  std::string addHost(const std::string& name, const std::vector<std::string>& addresses,
                      const std::string& gateway = "");

  // The full name of a host's namespace.
  std::string nsName(const std::string& host) const { return prefix_ + host; }

  // Runs ip with the arguments; false (and a test failure) when it fails.
  bool ip(const std::vector<std::string>& args);
  // ip -n ns -batch: one command per line, for many addresses at once.
  bool ipBatch(const std::string& ns, const std::vector<std::string>& lines);

  // Runs fn on a thread that has joined the namespace: sockets it makes
  // (and threads it starts) belong there.
  void inside(const std::string& ns, const std::function<void()>& fn);

  // A TCP listener inside the namespace; the kernel completes connections
  // without anyone accepting (until its backlog fills). Closed with the lab.
  void listen(const std::string& ns, const std::string& address, int port);

  // "ip netns exec <ns>" followed by the program and its arguments.
  static std::vector<std::string> execIn(const std::string& ns, std::vector<std::string> command);

 private:
  std::string prefix_;
  std::string bridge_;
  std::vector<std::string> namespaces_;
  std::vector<int> sockets_;
  int nextLink_ = 0;
};

}  // namespace kovo::testing
