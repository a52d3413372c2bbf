// How a network-device worklist entry selects its SNMP session settings.
#pragma once

#include <string>
#include <string_view>

#include "portal/network_device.h"
#include "snmp/session.h"

namespace kovo::snmp {

// Upper-cased and trimmed: "SHA", "SHA224" .. "SHA512"; anything else
// (including "MD5", empty and "SHA-256" with a hyphen) is HMAC-MD5.
AuthProtocol snmpAuthProto(std::string_view text);
// Upper-cased and trimmed: "DES", "AES192", "AES256"; anything else is
// AES-128.
PrivProtocol snmpPrivProto(std::string_view text);

struct DeviceSession {
  SessionSettings settings;
  std::string versionLabel;  // "2c" or "3"
};

// The session for a device: host unchanged, port modulo 65536 (0 gives
// 161), 5 seconds per attempt, 1 retry, at most 60 names per request,
// bulk walks of 50 repetitions; version 3 only for a trimmed "3", with the
// security level given or derived from the pass phrases present.
DeviceSession buildSNMP(const portal::NetworkDevice& device);

}  // namespace kovo::snmp
