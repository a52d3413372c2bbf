#include "snmp/session.h"

#include "platform/crypto.h"
#include "snmp/transport.h"

namespace kovo::snmp {

namespace {

using Clock = UdpTransport::Clock;

// The usmStats counters an agent reports (RFC 3414 section 5).
const Oid kUnsupportedSecLevels{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0};
const Oid kNotInTimeWindows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
const Oid kUnknownUserNames{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const Oid kUnknownEngineIds{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const Oid kWrongDigests{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0};
const Oid kDecryptionErrors{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};

std::string errorStatusName(std::int32_t status) {
  static const char* const kNames[] = {"noError",      "tooBig",          "noSuchName",          "badValue",
                                       "readOnly",     "genErr",          "noAccess",            "wrongType",
                                       "wrongLength",  "wrongEncoding",   "wrongValue",          "noCreation",
                                       "inconsistentValue", "resourceUnavailable", "commitFailed", "undoFailed",
                                       "authorizationError", "notWritable", "inconsistentName"};
  if (status >= 0 && status < static_cast<std::int32_t>(std::size(kNames))) return kNames[status];
  return std::to_string(status);
}

std::string reportText(const Pdu& report) {
  const Oid name = report.varBinds.empty() ? Oid{} : report.varBinds.front().name;
  if (name == kUnknownUserNames) return "unknown user name";
  if (name == kWrongDigests) return "wrong digest (authentication failure: check the authentication pass phrase and protocol)";
  if (name == kDecryptionErrors) return "decryption error (check the privacy pass phrase and protocol)";
  if (name == kUnsupportedSecLevels) return "unsupported security level";
  if (name == kNotInTimeWindows) return "not in time window";
  if (name == kUnknownEngineIds) return "unknown engine id";
  return "agent reported " + (name.empty() ? std::string("an error") : oidText(name));
}

Result<std::int32_t> randomId() {
  ASSIGN_OR_RETURN(const std::string bytes, platform::crypto::randomBytes(4));
  std::uint32_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<std::uint8_t>(c);
  return static_cast<std::int32_t>(v & 0x3FFFFFFF);  // room to count up
}

Result<std::uint64_t> randomSalt() {
  ASSIGN_OR_RETURN(const std::string bytes, platform::crypto::randomBytes(8));
  std::uint64_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

}  // namespace

struct Session::Impl {
  SessionSettings settings;
  std::unique_ptr<UdpTransport> transport;
  std::int32_t requestId = 0;
  std::int32_t messageId = 0;

  // v3: what discovery and time synchronisation learnt of the agent.
  std::string engineId;
  std::int32_t engineBoots = 0;
  std::int32_t engineTimeAtSync = 0;
  Clock::time_point syncedAt;
  UsmKeys keys;
  std::uint64_t salt = 0;

  std::int32_t nextRequestId() { return requestId = (requestId + 1) & 0x7FFFFFFF; }
  std::int32_t nextMessageId() { return messageId = (messageId + 1) & 0x7FFFFFFF; }

  std::int32_t engineTime() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - syncedAt).count();
    return static_cast<std::int32_t>(std::min<std::int64_t>(engineTimeAtSync + elapsed, 0x7FFFFFFF));
  }

  std::string attemptsText() const {
    const int attempts = settings.retries + 1;
    return "no answer from " + transport->peer() + " after " + std::to_string(attempts) +
           (attempts == 1 ? " attempt" : " attempts");
  }

  // Sends the request up to 1 + retries times. accept looks at each
  // datagram: nothing to keep waiting, or the outcome; it sets resend to
  // have the request built anew (after a time re-synchronisation) and sent
  // at once.
  template <typename T>
  Result<T> exchange(const std::function<Result<std::string>()>& build,
                     const std::function<std::optional<Result<T>>(std::string_view, bool&)>& accept) {
    std::optional<Error> lastError;
    ASSIGN_OR_RETURN(std::string bytes, build());
    for (int attempt = 0; attempt <= settings.retries; ++attempt) {
      RETURN_IF_ERROR(transport->send(bytes));
      const auto deadline = Clock::now() + settings.timeout;
      for (;;) {
        auto got = transport->receive(deadline);
        if (!got) {
          lastError = got.error();
          break;
        }
        if (!got->has_value()) break;
        bool resend = false;
        auto outcome = accept(**got, resend);
        if (resend) {
          ASSIGN_OR_RETURN(bytes, build());
          RETURN_IF_ERROR(transport->send(bytes));
          continue;
        }
        if (outcome) return std::move(*outcome);
      }
    }
    if (lastError) return fail(wrap(attemptsText(), *lastError));
    return fail(attemptsText());
  }

  Result<Pdu> checked(const Pdu& pdu) {
    if (pdu.errorStatus != 0) {
      return fail("agent answered " + errorStatusName(pdu.errorStatus) + " (index " + std::to_string(pdu.errorIndex) + ")");
    }
    return pdu;
  }

  Result<Pdu> exchange2c(Pdu request) {
    request.requestId = nextRequestId();
    const std::string bytes =
        encodeCommunityMessage(CommunityMessage{kVersion2c, settings.community, request});
    return exchange<Pdu>([&]() -> Result<std::string> { return bytes; },
                         [&](std::string_view datagram, bool&) -> std::optional<Result<Pdu>> {
                           auto m = decodeCommunityMessage(datagram);
                           if (!m || m->version != kVersion2c || m->community != settings.community ||
                               m->pdu.type != tag::kResponse || m->pdu.requestId != request.requestId) {
                             return std::nullopt;
                           }
                           return checked(m->pdu);
                         });
  }

  std::uint8_t securityFlags() const {
    switch (settings.level) {
      case SecurityLevel::kAuthPriv: return kFlagAuth | kFlagPriv;
      case SecurityLevel::kAuthNoPriv: return kFlagAuth;
      case SecurityLevel::kNoAuthNoPriv: break;
    }
    return 0;
  }

  Result<std::string> buildV3(const Pdu& pdu, std::int32_t msgId, bool discovery) {
    V3Message m;
    m.messageId = msgId;
    m.flags = static_cast<std::uint8_t>((discovery ? 0 : securityFlags()) | kFlagReportable);
    ScopedPdu scoped{discovery ? std::string() : engineId, discovery ? std::string() : settings.contextName, pdu};
    if (!discovery) {
      m.usm.engineId = engineId;
      m.usm.engineBoots = engineBoots;
      m.usm.engineTime = engineTime();
      m.usm.userName = settings.userName;
      m.usm.authParameters.assign(authParameterSize(keys.auth) * ((m.flags & kFlagAuth) ? 1 : 0), '\0');
    }
    if (m.flags & kFlagPriv) {
      ASSIGN_OR_RETURN(Sealed sealed, encryptScopedPdu(keys, m.usm.engineBoots, m.usm.engineTime, ++salt,
                                                       encodeScopedPdu(scoped)));
      m.usm.privParameters = std::move(sealed.privParameters);
      m.encryptedPdu = std::move(sealed.encrypted);
    } else {
      m.scoped = std::move(scoped);
    }
    EncodedV3 encoded = encodeV3Message(m);
    if (m.flags & kFlagAuth) {
      const std::string digest = authenticationDigest(keys, encoded.bytes);
      encoded.bytes.replace(encoded.authOffset, digest.size(), digest);
    }
    return std::move(encoded.bytes);
  }

  // What a received v3 message says, once it proved to be for us.
  struct V3Answer {
    V3Message message;
    Pdu pdu;
    bool authenticated = false;
  };

  std::optional<V3Answer> readV3(std::string_view datagram, std::int32_t msgId) {
    std::size_t authOffset = 0;
    auto m = decodeV3Message(datagram, &authOffset);
    if (!m || m->messageId != msgId || m->securityModel != kUsmSecurityModel) return std::nullopt;
    V3Answer answer;
    if (m->flags & kFlagAuth) {
      if (keys.auth == AuthProtocol::kNone || !authenticates(keys, datagram, authOffset)) return std::nullopt;
      answer.authenticated = true;
    }
    if (m->flags & kFlagPriv) {
      if (!answer.authenticated || keys.priv == PrivProtocol::kNone) return std::nullopt;
      auto plain = decryptScopedPdu(keys, m->usm.engineBoots, m->usm.engineTime, m->usm.privParameters, m->encryptedPdu);
      if (!plain) return std::nullopt;
      auto scoped = decodeScopedPdu(*plain);
      if (!scoped) return std::nullopt;
      answer.pdu = std::move(scoped->pdu);
    } else {
      if (!m->scoped) return std::nullopt;
      answer.pdu = std::move(m->scoped->pdu);
    }
    answer.message = std::move(*m);
    return answer;
  }

  Status discover() {
    const Pdu probe{tag::kGetRequest, nextRequestId(), 0, 0, {}};
    const std::int32_t msgId = nextMessageId();
    return exchange<void>([&]() { return buildV3(probe, msgId, true); },
                    [&](std::string_view datagram, bool&) -> std::optional<Status> {
                      auto answer = readV3(datagram, msgId);
                      if (!answer || answer->pdu.type != tag::kReport) return std::nullopt;
                      if (answer->message.usm.engineId.empty()) return std::nullopt;
                      engineId = answer->message.usm.engineId;
                      engineBoots = answer->message.usm.engineBoots;
                      engineTimeAtSync = answer->message.usm.engineTime;
                      syncedAt = Clock::now();
                      return Status{};
                    });
  }

  Result<Pdu> exchange3(Pdu request) {
    request.requestId = nextRequestId();
    const std::int32_t msgId = nextMessageId();
    bool resynced = false;
    return exchange<Pdu>([&]() { return buildV3(request, msgId, false); },
                    [&](std::string_view datagram, bool& resend) -> std::optional<Result<Pdu>> {
                      auto answer = readV3(datagram, msgId);
                      if (!answer) return std::nullopt;
                      if (answer->pdu.type == tag::kReport) {
                        const bool window = !answer->pdu.varBinds.empty() &&
                                            answer->pdu.varBinds.front().name == kNotInTimeWindows;
                        // Only an authenticated report may move our clock.
                        if (window && answer->authenticated && !resynced) {
                          resynced = true;
                          engineBoots = answer->message.usm.engineBoots;
                          engineTimeAtSync = answer->message.usm.engineTime;
                          syncedAt = Clock::now();
                          resend = true;
                          return std::nullopt;
                        }
                        return Result<Pdu>(fail(reportText(answer->pdu)));
                      }
                      if (answer->pdu.type != tag::kResponse || answer->pdu.requestId != request.requestId) {
                        return std::nullopt;
                      }
                      // An answer with less security than asked for is not ours.
                      if ((securityFlags() & kFlagAuth) && !answer->authenticated) return std::nullopt;
                      return checked(answer->pdu);
                    });
  }

  // v3: the engine is discovered, and the keys localized for it, before
  // the first request (and again after a failed discovery).
  Status ensureDiscovered() {
    if (!engineId.empty()) return {};
    RETURN_IF_ERROR(discover());
    const AuthProtocol auth = settings.level == SecurityLevel::kNoAuthNoPriv ? AuthProtocol::kNone : settings.auth;
    const PrivProtocol priv = settings.level == SecurityLevel::kAuthPriv ? settings.priv : PrivProtocol::kNone;
    auto localized = localizeKeys(auth, settings.authPassphrase, priv, settings.privPassphrase, engineId);
    if (!localized) {
      engineId.clear();
      return fail(localized.error());
    }
    keys = std::move(*localized);
    return {};
  }

  Result<Pdu> request(Pdu pdu) {
    if (settings.version != Version::k3) return exchange2c(std::move(pdu));
    if (auto discovered = ensureDiscovered(); !discovered) return fail(wrap("engine discovery", discovered.error()));
    return exchange3(std::move(pdu));
  }

  Result<std::vector<VarBind>> simple(std::uint8_t type, const std::vector<Oid>& names) {
    std::vector<VarBind> all;
    const std::size_t step = std::max<std::size_t>(settings.maxOids, 1);
    for (std::size_t at = 0; at < names.size() || (at == 0 && names.empty()); at += step) {
      Pdu pdu{type, 0, 0, 0, {}};
      for (std::size_t i = at; i < std::min(names.size(), at + step); ++i) pdu.varBinds.push_back({names[i], Value{}});
      ASSIGN_OR_RETURN(Pdu answer, request(std::move(pdu)));
      for (VarBind& vb : answer.varBinds) all.push_back(std::move(vb));
      if (names.empty()) break;
    }
    return all;
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

Result<std::unique_ptr<Session>> Session::connect(const SessionSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  ASSIGN_OR_RETURN(impl->transport, UdpTransport::open(settings.host, settings.port));
  ASSIGN_OR_RETURN(impl->requestId, randomId());
  ASSIGN_OR_RETURN(impl->messageId, randomId());
  if (settings.version == Version::k3) {
    ASSIGN_OR_RETURN(impl->salt, randomSalt());
    // Settings that can never work fail here; the agent is first asked at
    // the first request, like any other request failure.
    const bool auth = settings.level != SecurityLevel::kNoAuthNoPriv;
    if (auth && settings.authPassphrase.size() < 8) return fail("authentication pass phrase shorter than 8 characters");
    if (settings.level == SecurityLevel::kAuthPriv && settings.privPassphrase.size() < 8) {
      return fail("privacy pass phrase shorter than 8 characters");
    }
  }
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Result<std::vector<VarBind>> Session::get(const std::vector<Oid>& names) {
  return impl_->simple(tag::kGetRequest, names);
}

Result<std::vector<VarBind>> Session::getNext(const std::vector<Oid>& names) {
  return impl_->simple(tag::kGetNextRequest, names);
}

Result<std::vector<VarBind>> Session::getBulk(const std::vector<Oid>& names, std::int32_t nonRepeaters,
                                              std::int32_t maxRepetitions) {
  Pdu pdu{tag::kGetBulkRequest, 0, nonRepeaters, maxRepetitions, {}};
  for (const Oid& name : names) pdu.varBinds.push_back({name, Value{}});
  ASSIGN_OR_RETURN(Pdu answer, impl_->request(std::move(pdu)));
  return std::move(answer.varBinds);
}

namespace {

// One step of a walk: false when the walk is over.
Result<bool> visitStep(const Oid& root, Oid& current, const VarBind& vb, const Session::Visit& visit) {
  if (vb.value.type == tag::kEndOfMibView || !oidHasPrefix(vb.name, root) || vb.name == root) return false;
  if (!(current < vb.name)) return fail("agent returned a name that does not increase: " + oidText(vb.name));
  current = vb.name;
  visit(vb);
  return true;
}

}  // namespace

Status Session::walk(const Oid& root, const Visit& visit) {
  Oid current = root;
  for (;;) {
    ASSIGN_OR_RETURN(const std::vector<VarBind> answer, getNext({current}));
    if (answer.empty()) return {};
    ASSIGN_OR_RETURN(const bool more, visitStep(root, current, answer.front(), visit));
    if (!more) return {};
  }
}

Status Session::bulkWalk(const Oid& root, const Visit& visit) {
  Oid current = root;
  for (;;) {
    ASSIGN_OR_RETURN(const std::vector<VarBind> answer, getBulk({current}, 0, impl_->settings.maxRepetitions));
    if (answer.empty()) return {};
    for (const VarBind& vb : answer) {
      ASSIGN_OR_RETURN(const bool more, visitStep(root, current, vb, visit));
      if (!more) return {};
    }
  }
}

}  // namespace kovo::snmp
