#include "snmp/session.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "agents.h"
#include "platform/process.h"

namespace kovo::snmp {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAgent;
using testing::Snmpd;

const Oid kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};

SessionSettings local(std::uint16_t port) {
  SessionSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.timeout = 300ms;
  s.retries = 1;
  return s;
}

// The reply a well-behaved agent would send: each asked name with a value.
std::string answer(const std::string& request, const std::function<Value(const Oid&)>& value = {}) {
  CommunityMessage m = decodeCommunityMessage(request).value();
  m.pdu.type = tag::kResponse;
  for (VarBind& vb : m.pdu.varBinds) vb.value = value ? value(vb.name) : Value::octets("ok " + oidText(vb.name));
  return encodeCommunityMessage(m);
}

TEST(SnmpSessionTest, DatagramsThatAreNotTheReplyAreIgnoredAndTheReplyIsTaken) {
  ScriptedAgent agent([](const std::string& request, int) {
    const std::string good = answer(request);
    CommunityMessage other = decodeCommunityMessage(good).value();
    other.pdu.requestId += 1;
    CommunityMessage foreign = decodeCommunityMessage(good).value();
    foreign.community = "private";
    CommunityMessage request2 = decodeCommunityMessage(request).value();  // a request, not a response
    return std::vector<std::string>{"hello", good.substr(0, good.size() - 2), encodeCommunityMessage(other),
                                    encodeCommunityMessage(foreign), encodeCommunityMessage(request2), good};
  });
  auto session = Session::connect(local(agent.port()));
  ASSERT_TRUE(session.has_value()) << session.error().message();
  const auto got = (*session)->get({kSysName});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().value, Value::octets("ok 1.3.6.1.2.1.1.5.0"));
  EXPECT_EQ(agent.requests(), 1);
}

TEST(SnmpSessionTest, HostileAnswersAreDroppedAndTheRequestTimesOut) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
  };
  const Case cases[] = {
      {"a length of 0x84FFFFFFFF", [](const std::string&) { return std::string("\x30\x84\xFF\xFF\xFF\xFF\x02\x01\x01", 9); }},
      {"9,000 bindings, past the cap",
       [](const std::string& request) {
         CommunityMessage m = decodeCommunityMessage(request).value();
         m.pdu.type = tag::kResponse;
         m.pdu.varBinds.assign(9000, VarBind{Oid{1, 3}, Value{}});
         return encodeCommunityMessage(m);
       }},
      {"truncated BER", [](const std::string& request) { return answer(request).substr(0, 20); }},
      {"a v3 message", [](const std::string&) { return std::string("\x30\x0e\x02\x01\x03\x30\x09\x02\x01\x01\x02\x01\x01\x04\x01\x04", 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAgent agent([&](const std::string& request, int) { return std::vector<std::string>{c.reply(request)}; });
    auto session = Session::connect(local(agent.port()));
    ASSERT_TRUE(session.has_value());
    const auto got = (*session)->get({kSysName});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "no answer from 127.0.0.1:" + std::to_string(agent.port()) + " after 2 attempts");
    EXPECT_EQ(agent.requests(), 2);
  }
}

TEST(SnmpSessionTest, ALargeValueWithinTheDatagramIsFine) {
  ScriptedAgent agent([](const std::string& request, int) {
    return std::vector<std::string>{answer(request, [](const Oid&) { return Value::octets(std::string(64000, 'x')); })};
  });
  auto session = Session::connect(local(agent.port())).value();
  const auto got = session->get({kSysName});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->front().value.bytes.size(), 64000u);
}

TEST(SnmpSessionTest, LongNameListsAreSplitAtTheLimitAndKeepTheirOrder) {
  ScriptedAgent agent([](const std::string& request, int) {
    return std::vector<std::string>{
        answer(request, [](const Oid& name) { return Value::integer(static_cast<std::int64_t>(name.back())); })};
  });
  std::vector<Oid> names;
  for (std::uint32_t i = 0; i < 130; ++i) names.push_back(Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, i});
  auto session = Session::connect(local(agent.port())).value();
  const auto got = session->get(names);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 130u);
  for (std::uint32_t i = 0; i < 130; ++i) EXPECT_EQ((*got)[i].value.signedNumber(), i);
  EXPECT_EQ(agent.requests(), 3);  // 60 + 60 + 10
}

TEST(SnmpSessionTest, AnErrorStatusIsTheErrorAndAWalkThatStallsEnds) {
  ScriptedAgent failing([](const std::string& request, int) {
    CommunityMessage m = decodeCommunityMessage(answer(request)).value();
    m.pdu.errorStatus = 5;
    m.pdu.errorIndex = 1;
    return std::vector<std::string>{encodeCommunityMessage(m)};
  });
  auto s1 = Session::connect(local(failing.port())).value();
  const auto got = s1->get({kSysName});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "agent answered genErr (index 1)");

  // GETNEXT answered with the same name each time would loop forever.
  const Oid root{1, 3, 6, 1, 2, 1, 1};
  ScriptedAgent stuck([&](const std::string& request, int) {
    CommunityMessage m = decodeCommunityMessage(request).value();
    m.pdu.type = tag::kResponse;
    m.pdu.varBinds = {VarBind{Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::octets("same")}};
    return std::vector<std::string>{encodeCommunityMessage(m)};
  });
  auto s2 = Session::connect(local(stuck.port())).value();
  int seen = 0;
  const auto walked = s2->walk(root, [&](const VarBind&) { ++seen; });
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().message(), "agent returned a name that does not increase: 1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(seen, 1);
}

TEST(SnmpSessionTest, AClosedPortFailsAfterEveryAttempt) {
  const std::uint16_t port = testing::freeUdpPort();
  auto session = Session::connect(local(port)).value();
  const auto got = session->get({kSysName});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("no answer from 127.0.0.1:" + std::to_string(port) + " after 2 attempts"))
      << got.error().message();

  // v3 asks the agent nothing at connect; the discovery shows at the request.
  SessionSettings s3 = local(port);
  s3.version = Version::k3;
  s3.userName = "ops";
  auto v3session = Session::connect(s3);
  ASSERT_TRUE(v3session.has_value()) << v3session.error().message();
  const auto v3got = (*v3session)->get({kSysName});
  ASSERT_FALSE(v3got.has_value());
  EXPECT_TRUE(v3got.error().message().starts_with("engine discovery: no answer from 127.0.0.1:")) << v3got.error().message();
}

// A v3 agent in a few lines: discovery, then a notInTimeWindow report,
// then the answer to the request sent again with the agent's clock.
struct TimeWindowAgent {
  const std::string engine = "agent-engine-1";
  UsmKeys keys = localizeKeys(AuthProtocol::kSha1, "auth pass phrase", PrivProtocol::kAes128, "priv pass phrase",
                              "agent-engine-1").value();
  bool authenticateReport = true;
  std::int32_t resentBoots = -1, resentTime = -1;

  std::string seal(V3Message m) {
    EncodedV3 encoded = encodeV3Message(m);
    if (m.flags & kFlagAuth) {
      const std::string digest = authenticationDigest(keys, encoded.bytes);
      encoded.bytes.replace(encoded.authOffset, digest.size(), digest);
    }
    return encoded.bytes;
  }

  std::string reply(const std::string& request, int index) {
    V3Message in = decodeV3Message(request).value();
    V3Message out;
    out.messageId = in.messageId;
    out.usm.engineId = engine;
    out.usm.userName = in.usm.userName;
    Pdu pdu{tag::kReport, 0, 0, 0, {}};
    if (index == 0) {
      out.usm.engineBoots = 5;
      out.usm.engineTime = 100;
      pdu.varBinds = {{parseOid("1.3.6.1.6.3.15.1.1.4.0").value(), Value{tag::kCounter32, 1, {}, {}}}};
      out.scoped = ScopedPdu{engine, "", pdu};
      return seal(out);
    }
    Pdu asked = decodeScopedPdu(decryptScopedPdu(keys, in.usm.engineBoots, in.usm.engineTime, in.usm.privParameters,
                                                 in.encryptedPdu).value()).value().pdu;
    out.usm.engineBoots = 6;
    out.usm.engineTime = 500;
    if (index == 1) {
      out.flags = authenticateReport ? kFlagAuth : 0;
      out.usm.authParameters.assign(authenticateReport ? 12 : 0, '\0');
      pdu.requestId = asked.requestId;
      pdu.varBinds = {{parseOid("1.3.6.1.6.3.15.1.1.2.0").value(), Value{tag::kCounter32, 1, {}, {}}}};
      out.scoped = ScopedPdu{engine, "", pdu};
      return seal(out);
    }
    resentBoots = in.usm.engineBoots;
    resentTime = in.usm.engineTime;
    out.flags = kFlagAuth | kFlagPriv;
    out.usm.authParameters.assign(12, '\0');
    Pdu answer{tag::kResponse, asked.requestId, 0, 0, {{asked.varBinds.at(0).name, Value::octets("resynced")}}};
    Sealed sealed = encryptScopedPdu(keys, 6, 500, 77, encodeScopedPdu(ScopedPdu{engine, "", answer})).value();
    out.usm.privParameters = sealed.privParameters;
    out.encryptedPdu = sealed.encrypted;
    return seal(out);
  }
};

SessionSettings v3(std::uint16_t port) {
  SessionSettings s = local(port);
  s.version = Version::k3;
  s.userName = "ops";
  s.level = SecurityLevel::kAuthPriv;
  s.auth = AuthProtocol::kSha1;
  s.authPassphrase = "auth pass phrase";
  s.priv = PrivProtocol::kAes128;
  s.privPassphrase = "priv pass phrase";
  return s;
}

TEST(SnmpSessionTest, AnAuthenticatedNotInTimeWindowReportResynchronisesOnce) {
  TimeWindowAgent fake;
  ScriptedAgent agent([&](const std::string& request, int index) {
    return std::vector<std::string>{fake.reply(request, index)};
  });
  auto session = Session::connect(v3(agent.port()));
  ASSERT_TRUE(session.has_value()) << session.error().message();
  const auto got = (*session)->get({kSysName});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->front().value, Value::octets("resynced"));
  EXPECT_EQ(agent.requests(), 3);
  EXPECT_EQ(fake.resentBoots, 6);
  EXPECT_GE(fake.resentTime, 500);
}

TEST(SnmpSessionTest, AnUnauthenticatedTimeWindowReportDoesNotMoveTheClock) {
  TimeWindowAgent fake;
  fake.authenticateReport = false;
  ScriptedAgent agent([&](const std::string& request, int index) {
    return std::vector<std::string>{fake.reply(request, index)};
  });
  auto session = Session::connect(v3(agent.port())).value();
  const auto got = session->get({kSysName});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "not in time window");
  EXPECT_EQ(fake.resentBoots, -1);
}

// --- against net-snmp's snmpd ---

class SnmpdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Snmpd::executable().empty()) return;
    agent_ = new Snmpd(testing::kTestUsers);
  }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  void SetUp() override {
    if (Snmpd::executable().empty()) GTEST_SKIP() << "snmpd is not on this machine (it cannot run under wine)";
    ASSERT_TRUE(agent_->running()) << agent_->log();
  }

  SessionSettings settings() const {
    SessionSettings s = local(agent_->port());
    s.timeout = 1s;
    return s;
  }

  // snmpwalk's names for the subtree, numeric.
  std::vector<std::string> netSnmpNames(const std::string& tool, const std::string& root) const {
    platform::ProcessSpec launch{tool,
                                 {"-v2c", "-c", "public", "-On", "-Oq", "-t", "2", "127.0.0.1:" + std::to_string(agent_->port()), root},
                                 std::nullopt, platform::OutputCapture::kStdoutOnly, std::chrono::milliseconds(30'000)};
    const auto ran = platform::runProcess(launch);
    std::vector<std::string> names;
    if (!ran) return names;
    std::istringstream lines(ran->output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(".")) names.push_back(line.substr(1, line.find(' ') - 1));
    }
    return names;
  }

  static Snmpd* agent_;
};
Snmpd* SnmpdTest::agent_ = nullptr;

TEST_F(SnmpdTest, V2cGetReturnsValuesAndNoSuchObject) {
  auto session = Session::connect(settings()).value();
  const auto got = session->get({kSysName, parseOid("1.3.6.1.2.1.1.4.0").value(), parseOid("1.3.6.1.2.1.1.99.0").value()});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].value, Value::octets("test-switch"));
  EXPECT_EQ((*got)[1].value, Value::octets("ops@example.com"));
  EXPECT_EQ((*got)[2].value.type, tag::kNoSuchObject);

  SessionSettings wrong = settings();
  wrong.community = "not-the-community";
  wrong.timeout = 300ms;
  const auto refused = Session::connect(wrong).value()->get({kSysName});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "no answer from 127.0.0.1:" + std::to_string(agent_->port()) + " after 2 attempts");
}

TEST_F(SnmpdTest, WalksSeeWhatSnmpwalkSees) {
  auto session = Session::connect(settings()).value();
  for (const char* root : {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2.2.1", "1.3.6.1.6.3.15"}) {
    SCOPED_TRACE(root);
    std::vector<std::string> walked, bulked;
    ASSERT_TRUE(session->walk(parseOid(root).value(), [&](const VarBind& vb) { walked.push_back(oidText(vb.name)); }));
    ASSERT_TRUE(session->bulkWalk(parseOid(root).value(), [&](const VarBind& vb) { bulked.push_back(oidText(vb.name)); }));
    EXPECT_FALSE(walked.empty());
    EXPECT_EQ(walked, bulked);
    // net-snmp's own tools run beside snmpd, natively.
    if (kovo::testing::runningUnderWine()) continue;
    EXPECT_EQ(walked, netSnmpNames("snmpwalk", root));
    EXPECT_EQ(bulked, netSnmpNames("snmpbulkwalk", root));
  }
}

TEST_F(SnmpdTest, V3WorksForEveryProtocolPair) {
  struct Case {
    const char* user;
    SecurityLevel level;
    AuthProtocol auth;
    const char* authPass;
    PrivProtocol priv;
    const char* privPass;
  };
  const Case cases[] = {
      {"md5des", SecurityLevel::kAuthPriv, AuthProtocol::kMd5, "md5authpass", PrivProtocol::kDes, "despassword"},
      {"shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, "shaauthpass", PrivProtocol::kAes128, "shaprivpass"},
      {"sha224", SecurityLevel::kAuthNoPriv, AuthProtocol::kSha224, "sha224pass12", PrivProtocol::kNone, ""},
      {"sha256aes256", SecurityLevel::kAuthPriv, AuthProtocol::kSha256, "sha256pass12", PrivProtocol::kAes256, "aes256pass12"},
      {"sha384aes192", SecurityLevel::kAuthPriv, AuthProtocol::kSha384, "sha384pass12", PrivProtocol::kAes192, "aes192pass12"},
      {"sha512aes", SecurityLevel::kAuthPriv, AuthProtocol::kSha512, "sha512pass12", PrivProtocol::kAes128, "aes128pass12"},
      {"md5aes256", SecurityLevel::kAuthPriv, AuthProtocol::kMd5, "md5aes256pass", PrivProtocol::kAes256, "aes256privpass"},
      {"plain", SecurityLevel::kNoAuthNoPriv, AuthProtocol::kNone, "", PrivProtocol::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    if (c.priv == PrivProtocol::kDes && kovo::testing::runningUnderWine()) {
      std::cout << "[ SKIPPED  ] " << c.user << ": no DES in wine's BCrypt\n";
      continue;
    }
    SessionSettings s = settings();
    s.version = Version::k3;
    s.userName = c.user;
    s.level = c.level;
    s.auth = c.auth;
    s.authPassphrase = c.authPass;
    s.priv = c.priv;
    s.privPassphrase = c.privPass;
    auto session = Session::connect(s);
    ASSERT_TRUE(session.has_value()) << session.error().message();
    const auto got = (*session)->get({kSysName});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->front().value, Value::octets("test-switch"));
    std::size_t rows = 0;
    ASSERT_TRUE((*session)->bulkWalk(parseOid("1.3.6.1.2.1.2.2.1.2").value(), [&](const VarBind&) { ++rows; }));
    EXPECT_GT(rows, 0u);
  }
}

TEST_F(SnmpdTest, V3WrongCredentialsGiveTheAgentsReport) {
  struct Case {
    const char* name;
    const char* user;
    const char* authPass;
    const char* privPass;
    std::string want;
  };
  const Case cases[] = {
      {"wrong authentication pass phrase", "shaaes", "not-the-pass", "shaprivpass", "wrong digest"},
      {"unknown user", "nobody-here", "shaauthpass", "shaprivpass", "unknown user name"},
      {"short pass phrase", "shaaes", "short", "shaprivpass", "shorter than 8 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSettings s = settings();
    s.version = Version::k3;
    s.userName = c.user;
    s.level = SecurityLevel::kAuthPriv;
    s.auth = AuthProtocol::kSha1;
    s.authPassphrase = c.authPass;
    s.priv = PrivProtocol::kAes128;
    s.privPassphrase = c.privPass;
    auto session = Session::connect(s);
    std::string error;
    if (!session) {
      error = session.error().message();
    } else {
      const auto got = (*session)->get({kSysName});
      ASSERT_FALSE(got.has_value());
      error = got.error().message();
    }
    EXPECT_NE(error.find(c.want), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kovo::snmp
