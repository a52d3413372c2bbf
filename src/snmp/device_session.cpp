#include "snmp/device_session.h"

#include "base/text.h"

namespace kovo::snmp {

namespace {

std::string upperTrimmed(std::string_view text) {
  std::string out(trimSpace(text));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

AuthProtocol snmpAuthProto(std::string_view text) {
  const std::string t = upperTrimmed(text);
  if (t == "SHA") return AuthProtocol::kSha1;
  if (t == "SHA224") return AuthProtocol::kSha224;
  if (t == "SHA256") return AuthProtocol::kSha256;
  if (t == "SHA384") return AuthProtocol::kSha384;
  if (t == "SHA512") return AuthProtocol::kSha512;
  return AuthProtocol::kMd5;
}

PrivProtocol snmpPrivProto(std::string_view text) {
  const std::string t = upperTrimmed(text);
  if (t == "DES") return PrivProtocol::kDes;
  if (t == "AES192") return PrivProtocol::kAes192;
  if (t == "AES256") return PrivProtocol::kAes256;
  return PrivProtocol::kAes128;
}

DeviceSession buildSNMP(const portal::NetworkDevice& device) {
  DeviceSession out;
  SessionSettings& s = out.settings;
  s.host = device.Host;
  // The port as a 16-bit number: the remainder of division, kept positive.
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(device.Port) & 0xFFFF);
  s.port = port == 0 ? 161 : port;
  s.timeout = std::chrono::seconds(5);
  s.retries = 1;
  s.maxOids = 60;
  s.maxRepetitions = 50;

  if (trimSpace(device.SnmpVersion) != "3") {
    s.version = Version::k2c;
    s.community = device.Password.empty() ? "public" : device.Password;
    out.versionLabel = "2c";
    return out;
  }
  s.version = Version::k3;
  out.versionLabel = "3";
  s.contextName = device.SnmpContext;
  s.userName = device.Username;
  std::string level = toLowerAscii(trimSpace(device.SnmpSecLevel));
  if (level.empty()) {
    level = device.SnmpAuthPass.empty() ? "noauthnopriv" : !device.SnmpPrivPass.empty() ? "authpriv" : "authnopriv";
  }
  if (level == "authpriv" || level == "authnopriv") {
    s.level = level == "authpriv" ? SecurityLevel::kAuthPriv : SecurityLevel::kAuthNoPriv;
    s.auth = snmpAuthProto(device.SnmpAuthProto);
    s.authPassphrase = device.SnmpAuthPass;
    if (s.level == SecurityLevel::kAuthPriv) {
      s.priv = snmpPrivProto(device.SnmpPrivProto);
      s.privPassphrase = device.SnmpPrivPass;
    }
  } else {
    s.level = SecurityLevel::kNoAuthNoPriv;
  }
  return out;
}

}  // namespace kovo::snmp
