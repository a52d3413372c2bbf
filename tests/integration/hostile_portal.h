// A portal that misbehaves on demand, standing in front of a development
// portal: behaving, it relays every request there unchanged; armed, it
// answers check-ins its own way (stalls, drips, floods, garbage) and can
// present a certificate a client must refuse. The agent's configuration
// names this portal throughout, so one run can meet the misbehaviour and
// the next, with the same configuration, the real portal.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "tls_files.h"

namespace kovo::testing {

// The connection as a hand-written answer sees it.
class RawAnswer {
 public:
  using Writer = std::function<bool(std::string_view)>;
  RawAnswer(Writer write, const std::atomic<bool>& stopping)
      : write_(std::move(write)), stopping_(stopping) {}
  // False once the client has gone or the portal stops.
  bool send(std::string_view bytes);
  bool pause(std::chrono::milliseconds duration);
  // One byte at a time with a pause after each.
  bool drip(std::string_view bytes, std::chrono::milliseconds every);

 private:
  Writer write_;
  const std::atomic<bool>& stopping_;
};

struct Misbehaviour {
  // New connections: never read, never answered.
  bool silentAfterAccept = false;
  // Writes the check-in answer by hand; the connection closes after it.
  std::function<void(RawAnswer&)> checkinAnswer;
  // Command results: answered and counted here, not relayed.
  bool answerResults = false;
};

class HostilePortal {
 public:
  // tls: serve HTTPS with this identity (changeable with useIdentity).
  HostilePortal(std::string relayTo, std::optional<devportal::PemIdentity> tls = std::nullopt);
  ~HostilePortal();
  HostilePortal(const HostilePortal&) = delete;
  HostilePortal& operator=(const HostilePortal&) = delete;

  // "http://127.0.0.1:<port>", or "https://localhost:<port>" with TLS.
  std::string baseUrl() const;

  void misbehave(Misbehaviour m);
  void behave() { misbehave({}); }
  // The certificate for connections accepted from now on.
  void useIdentity(const devportal::PemIdentity& identity);

  int resultsAnswered() const { return resultsAnswered_; }
  // The bodies of the first 1000 results answered here.
  std::vector<std::string> results() const;
  int checkinsSeen() const { return checkinsSeen_; }

 private:
  struct Request;
  struct Exchange;
  void acceptLoop();
  void serve(std::shared_ptr<asio::ip::tcp::socket> socket);
  template <typename Stream>
  void serveStream(Stream& stream);
  std::string answer(const Request& request, bool& keepOpen, const RawAnswer::Writer& write);

  std::string relayTo_;
  bool tls_ = false;
  std::unique_ptr<platform::HttpClient> relay_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> resultsAnswered_{0}, checkinsSeen_{0};
  mutable std::mutex mutex_;
  Misbehaviour mode_;
  std::shared_ptr<asio::ssl::context> tlsContext_;
  std::vector<std::string> results_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace kovo::testing
