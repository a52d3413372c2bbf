#include "agents.h"

#include <asio.hpp>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "snmp/session.h"

namespace kovo::snmp::testing {

using asio::ip::udp;

std::uint16_t freeUdpPort() {
  asio::io_context io;
  udp::socket socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return socket.local_endpoint().port();
}

const std::vector<std::string> kTestUsers = {
    "createUser md5des MD5 \"md5authpass\" DES \"despassword\"",
    "createUser shaaes SHA \"shaauthpass\" AES \"shaprivpass\"",
    "createUser sha224 SHA-224 \"sha224pass12\"",
    "createUser sha256aes256 SHA-256 \"sha256pass12\" AES-256 \"aes256pass12\"",
    "createUser sha384aes192 SHA-384 \"sha384pass12\" AES-192 \"aes192pass12\"",
    "createUser sha512aes SHA-512 \"sha512pass12\" AES \"aes128pass12\"",
    "createUser md5aes256 MD5 \"md5aes256pass\" AES-256 \"aes256privpass\"",
    "createUser plain",
    "rouser md5des priv",
    "rouser shaaes priv",
    "rouser sha224 auth",
    "rouser sha256aes256 priv",
    "rouser sha384aes192 priv",
    "rouser sha512aes priv",
    "rouser md5aes256 priv",
    "rouser plain noauth",
};

std::string Snmpd::executable() {
  if (const auto port = platform::getEnv(kExternalSnmpdPort); port && !port->empty()) return "external";
  if (kovo::testing::runningUnderWine()) return {};
  for (const char* path : {"/usr/sbin/snmpd", "/usr/bin/snmpd"}) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  return {};
}

Snmpd::Snmpd(const std::vector<std::string>& extraLines) {
  const std::string program = executable();
  if (program.empty()) return;
  if (program == "external") {
    port_ = static_cast<std::uint16_t>(std::stoi(*platform::getEnv(kExternalSnmpdPort)));
    external_ = true;
    return;
  }
  port_ = freeUdpPort();
  const std::string conf = dir_.file("snmpd.conf");
  {
    std::ofstream out(conf);
    out << "agentAddress udp:127.0.0.1:" << port_ << "\n"
        << "rocommunity public 127.0.0.1\n"
        << "sysName test-switch\n"
        << "sysContact ops@example.com\n"
        << "sysLocation rack 4\n"
        << "persistentDir " << dir_.file("persist") << "\n";
    for (const std::string& line : extraLines) out << line << "\n";
  }
  platform::ChildSpec launch;
  launch.program = program;
  // -f: stay in front; -Lo: log to standard output; -C: only this file;
  // -I: leave out the modules that want a system daemon or take long.
  launch.args = {"-f", "-Lo", "-C", "-c", conf, "-I", "-smux,mteTrigger,mteTriggerConf"};
  launch.onOutput = [this](std::string_view text) { log_.append(text); };
  auto child = platform::startChild(std::move(launch));
  if (!child) return;
  child_ = std::move(*child);

  SessionSettings probe;
  probe.host = "127.0.0.1";
  probe.port = port_;
  probe.timeout = std::chrono::milliseconds(200);
  probe.retries = 0;
  const Oid sysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
  for (int i = 0; i < 50; ++i) {
    if (auto session = Session::connect(probe)) {
      if ((*session)->get({sysName})) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  child_->kill();
  child_->wait();
  child_.reset();
}

Snmpd::~Snmpd() {
  if (child_) {
    child_->kill();
    child_->wait();
  }
}

struct ScriptedAgent::Impl {
  asio::io_context io;
  udp::socket socket{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  udp::endpoint from;
  std::string buffer = std::string(65535, '\0');
  Reply reply;
  std::atomic<int>* requests = nullptr;

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), from, [this](const std::error_code& ec, std::size_t n) {
      if (ec) return;
      const int index = requests->fetch_add(1);
      for (const std::string& answer : reply(buffer.substr(0, n), index)) {
        std::error_code ignored;
        socket.send_to(asio::buffer(answer), from, 0, ignored);
      }
      receive();
    });
  }
};

ScriptedAgent::ScriptedAgent(Reply reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  impl_->requests = &requests_;
  port_ = impl_->socket.local_endpoint().port();
  impl_->receive();
  thread_ = std::jthread([impl = impl_.get()] { impl->io.run(); });
}

ScriptedAgent::~ScriptedAgent() {
  impl_->io.stop();
  thread_.join();
}

}  // namespace kovo::snmp::testing
