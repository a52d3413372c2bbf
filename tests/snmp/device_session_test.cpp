#include "snmp/device_session.h"

#include <gtest/gtest.h>

namespace kovo::snmp {
namespace {

portal::NetworkDevice device(std::string version) {
  portal::NetworkDevice d;
  d.Host = "10.0.0.5";
  d.SnmpVersion = std::move(version);
  return d;
}

TEST(BuildSnmpTest, VersionPortAndCommunity) {
  struct Case {
    std::string version;
    std::int64_t port;
    std::string password;
    std::string label;
    std::uint16_t wantPort;
    std::string community;
  };
  const Case cases[] = {
      {"2", 0, "", "2c", 161, "public"},
      {"1", 65536, "s3cret", "2c", 161, "s3cret"},
      {"", 1161, "", "2c", 1161, "public"},
      {"v3", 161, "", "2c", 161, "public"},
      {" 3 ", 0, "ignored", "3", 161, ""},
      {"3", 65537, "", "3", 1, ""},
      {"2c", -1, "", "2c", 65535, "public"},
  };
  for (const Case& c : cases) {
    portal::NetworkDevice d = device(c.version);
    d.Port = c.port;
    d.Password = c.password;
    const DeviceSession built = buildSNMP(d);
    SCOPED_TRACE("version \"" + c.version + "\" port " + std::to_string(c.port));
    EXPECT_EQ(built.versionLabel, c.label);
    EXPECT_EQ(built.settings.port, c.wantPort);
    EXPECT_EQ(built.settings.host, "10.0.0.5");
    EXPECT_EQ(built.settings.timeout, std::chrono::seconds(5));
    EXPECT_EQ(built.settings.retries, 1);
    EXPECT_EQ(built.settings.maxOids, 60u);
    EXPECT_EQ(built.settings.maxRepetitions, 50);
    if (c.label == "2c") {
      EXPECT_EQ(built.settings.version, Version::k2c);
      EXPECT_EQ(built.settings.community, c.community);
    } else {
      EXPECT_EQ(built.settings.version, Version::k3);
    }
  }
}

TEST(BuildSnmpTest, SecurityLevelGivenOrDerived) {
  struct Case {
    std::string level, authPass, privPass;
    SecurityLevel want;
  };
  const Case cases[] = {
      {"", "", "", SecurityLevel::kNoAuthNoPriv},
      {"", "authpass1", "", SecurityLevel::kAuthNoPriv},
      {"", "authpass1", "privpass1", SecurityLevel::kAuthPriv},
      {" AuthPriv ", "authpass1", "privpass1", SecurityLevel::kAuthPriv},
      {"AUTHNOPRIV", "authpass1", "privpass1", SecurityLevel::kAuthNoPriv},
      {"auth", "authpass1", "privpass1", SecurityLevel::kNoAuthNoPriv},
      {"noAuthNoPriv", "authpass1", "privpass1", SecurityLevel::kNoAuthNoPriv},
  };
  for (const Case& c : cases) {
    portal::NetworkDevice d = device("3");
    d.Username = "ops";
    d.SnmpSecLevel = c.level;
    d.SnmpAuthPass = c.authPass;
    d.SnmpPrivPass = c.privPass;
    d.SnmpAuthProto = "sha256";
    d.SnmpPrivProto = "aes256";
    d.SnmpContext = "vlan-12";
    const SessionSettings s = buildSNMP(d).settings;
    SCOPED_TRACE("level \"" + c.level + "\"");
    EXPECT_EQ(s.level, c.want);
    EXPECT_EQ(s.userName, "ops");
    EXPECT_EQ(s.contextName, "vlan-12");
    const bool auth = c.want != SecurityLevel::kNoAuthNoPriv;
    const bool priv = c.want == SecurityLevel::kAuthPriv;
    EXPECT_EQ(s.auth, auth ? AuthProtocol::kSha256 : AuthProtocol::kNone);
    EXPECT_EQ(s.authPassphrase, auth ? c.authPass : "");
    EXPECT_EQ(s.priv, priv ? PrivProtocol::kAes256 : PrivProtocol::kNone);
    EXPECT_EQ(s.privPassphrase, priv ? c.privPass : "");
  }
}

TEST(BuildSnmpTest, ProtocolNames) {
  const std::pair<const char*, AuthProtocol> auth[] = {
      {"SHA", AuthProtocol::kSha1},      {" sha ", AuthProtocol::kSha1},     {"sha224", AuthProtocol::kSha224},
      {"sha256", AuthProtocol::kSha256}, {"SHA384", AuthProtocol::kSha384}, {"Sha512", AuthProtocol::kSha512},
      {"SHA-256", AuthProtocol::kMd5},   {"MD5", AuthProtocol::kMd5},       {"", AuthProtocol::kMd5},
  };
  for (const auto& [text, want] : auth) EXPECT_EQ(snmpAuthProto(text), want) << text;
  const std::pair<const char*, PrivProtocol> priv[] = {
      {"DES", PrivProtocol::kDes},       {"des", PrivProtocol::kDes},       {"aes", PrivProtocol::kAes128},
      {"AES128", PrivProtocol::kAes128}, {"3DES", PrivProtocol::kAes128},  {"aes192", PrivProtocol::kAes192},
      {" AES256 ", PrivProtocol::kAes256}, {"AES-256", PrivProtocol::kAes128}, {"", PrivProtocol::kAes128},
  };
  for (const auto& [text, want] : priv) EXPECT_EQ(snmpPrivProto(text), want) << text;
}

}  // namespace
}  // namespace kovo::snmp
