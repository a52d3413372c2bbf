// An SNMP session with one agent: version 2c with a community, or version
// 3 with the user-based security model. Requests are GET, GETNEXT and
// GETBULK, and the walks built on them.
//
// Each request is sent up to 1 + retries times and waits timeout for each
// attempt. An answer is taken only when it is the reply to this request: a
// datagram that does not decode, carries another request id (or v3 message
// id), another community, or fails authentication is ignored and the wait
// goes on. v3 discovers the agent's engine id, boots and time before the
// first request, and re-synchronises once when the agent reports
// notInTimeWindow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "snmp/message.h"
#include "snmp/usm.h"

namespace kovo::snmp {

enum class Version { k2c, k3 };
enum class SecurityLevel { kNoAuthNoPriv, kAuthNoPriv, kAuthPriv };

struct SessionSettings {
  std::string host;
  std::uint16_t port = 161;
  std::chrono::milliseconds timeout{5000};  // per attempt
  int retries = 1;
  std::size_t maxOids = 60;       // names per request; longer lists are split
  std::int32_t maxRepetitions = 50;  // per GETBULK of a bulk walk

  Version version = Version::k2c;
  std::string community = "public";

  std::string userName;
  SecurityLevel level = SecurityLevel::kNoAuthNoPriv;
  AuthProtocol auth = AuthProtocol::kNone;
  std::string authPassphrase;
  PrivProtocol priv = PrivProtocol::kNone;
  std::string privPassphrase;
  std::string contextName;
};

class Session {
 public:
  // Resolves the host and opens the socket; for v3 refuses pass phrases
  // that are too short. Nothing is sent yet: an absent agent shows at the
  // first request.
  [[nodiscard]] static Result<std::unique_ptr<Session>> connect(const SessionSettings& settings);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] Result<std::vector<VarBind>> get(const std::vector<Oid>& names);
  [[nodiscard]] Result<std::vector<VarBind>> getNext(const std::vector<Oid>& names);
  [[nodiscard]] Result<std::vector<VarBind>> getBulk(const std::vector<Oid>& names, std::int32_t nonRepeaters,
                                                     std::int32_t maxRepetitions);

  // Every binding below root in order, by GETNEXT or by GETBULK. A walk
  // ends at the first name outside the subtree, at endOfMibView, or when
  // the agent answers a name that does not increase (which would loop).
  using Visit = std::function<void(const VarBind&)>;
  [[nodiscard]] Status walk(const Oid& root, const Visit& visit);
  [[nodiscard]] Status bulkWalk(const Oid& root, const Visit& visit);

  struct Impl;

 private:
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovo::snmp
