// The network-facing sensor kinds: an HTTP(S) check with the TLS facts of
// the connection, a resolver check, IMAP and SMTP greetings, a SIP OPTIONS
// ping; and the kinds that are accepted but not built yet. Each returns its
// output text or why it failed. No probe uses the agent's proxy settings or
// verifies a certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kovo::sensors {

using std::chrono::milliseconds;

// The probes' time limits; tests shorten them.
struct ProbeSettings {
  milliseconds httpTimeout{25'000};
  milliseconds dialTimeout{15'000};      // IMAP/SMTP: connection and TLS handshake
  milliseconds greetingTimeout{10'000};  // IMAP/SMTP: the first line
  milliseconds sipDialTimeout{10'000};
  milliseconds sipWriteTimeout{5'000};
  milliseconds sipReadTimeout{10'000};
};

// Line 1 the status code (0 when the request failed), line 2 a JSON object.
[[nodiscard]] Result<std::string> runSensorHttp(std::string_view url, std::string_view method,
                                                const ProbeSettings& settings = {});
[[nodiscard]] Result<std::string> runSensorDns(std::string_view url);
[[nodiscard]] Result<std::string> runSensorImap(std::string_view target, const ProbeSettings& settings = {});
[[nodiscard]] Result<std::string> runSensorSmtp(std::string_view target, const ProbeSettings& settings = {});
// Line 1 the round-trip time, line 2 a JSON object.
[[nodiscard]] Result<std::string> runSensorSip(std::string_view uri, std::string_view transport,
                                               const ProbeSettings& settings = {});

// Never succeed: they check their input and say what is missing.
[[nodiscard]] Result<std::string> runSensorSnmp(std::string_view oid);
[[nodiscard]] Result<std::string> runSensorSql(std::string_view engine, std::string_view dsn,
                                               std::string_view query);
[[nodiscard]] Result<std::string> runSensorMqtt(std::string_view broker, std::string_view topic,
                                                std::string_view username, std::string_view password);
[[nodiscard]] Result<std::string> runSensorModbus(std::string_view host, std::int64_t unitId,
                                                  std::int64_t registerNumber, std::string_view kind);

// Host and port of an IMAP/SMTP target (schemes and paths dropped, a
// bracketed IPv6 literal unwrapped); the default port when there is none.
std::pair<std::string, std::string> sensorHostPort(std::string_view target, std::string_view defaultPort);

// "TLS 1.2" for 0x0303 and so on; other values as "0x%04x".
std::string tlsVersionName(std::uint16_t version);

// The host the DNS probe resolves: schemes, port, path and query dropped.
std::string dnsProbeHost(std::string_view url);

// The SIP probe's dial target: host and port ("5060" when none).
std::pair<std::string, std::string> sipHostPort(std::string_view uri);

// The first line of a SIP answer (up to CR LF).
std::string sipFirstLine(std::string_view response);

// The text with each double quote made a single one, as the probes' error
// and status texts are shown.
std::string singleQuoted(std::string_view text);

}  // namespace kovo::sensors
