// The TLS side of the probes against an OpenSSL server that records what
// it negotiated: the HTTP probe's chain, version and cipher, and greetings
// over TLS from the first byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "base/time_format.h"
#include "sensors/dial.h"
#include "sensors/probes.h"
#include "tls_peer.h"

namespace kovo::sensors {
namespace {

// std::regex: gtest's own regular expressions on Windows know no classes or counts.
MATCHER_P(FullyMatches, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TlsPeer;
using testing::TlsPeerConnection;

void answerHttp(TlsPeerConnection& c) {
  c.readHead();
  c.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: tlspeer\r\nContent-Length: 5\r\n"
          "Connection: close\r\n\r\nhello");
}

json expectedChain(const TlsPeer& peer) {
  const auto& c = peer.chain();
  return json::array({
      {{"subject", c.leafSubject}, {"issuer", c.leafIssuer}, {"not_after", formatRfc3339Utc(c.leafNotAfter)},
       {"days_left", -2}, {"serial_hex", "2a0b"}},
      {{"subject", c.caSubject}, {"issuer", c.caSubject}, {"not_after", formatRfc3339Utc(c.caNotAfter)},
       {"days_left", 3649}, {"serial_hex", "1001"}},
  });
}

TEST(HttpsProbeTest, ReportsWhatTheServerNegotiated) {
  for (const std::uint16_t maxVersion : {std::uint16_t{0}, std::uint16_t{0x0303}}) {
    TlsPeer peer(answerHttp, maxVersion);
    ASSERT_TRUE(peer.listening());
    const auto got = runSensorHttp("https://127.0.0.1:" + std::to_string(peer.port()) + "/", "GET");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_THAT(*got, ::testing::StartsWith("200\n"));
    const json o = json::parse(got->substr(4));
    const auto negotiated = peer.negotiated();
    ASSERT_NE(negotiated.version, 0);
    EXPECT_EQ(o.at("tls_version"), tlsVersionName(negotiated.version));
    EXPECT_EQ(o.at("cipher_suite"), negotiated.cipher);
    EXPECT_EQ(o.at("cert_chain"), expectedChain(peer));
    EXPECT_EQ(o.at("min_days_left"), -2);
    EXPECT_EQ(o.at("body_preview"), "hello");
    EXPECT_EQ(o.at("server_header"), "tlspeer");
    if (maxVersion == 0x0303) {
      EXPECT_EQ(o.at("tls_version"), "TLS 1.2");
      EXPECT_THAT(o.at("cipher_suite").get<std::string>(), ::testing::StartsWith("TLS_ECDHE_ECDSA_WITH_"));
    }
  }
}

TEST(TlsGreetingTest, TlsPortsSpeakTlsFromTheFirstByte) {
  TlsPeer peer([](TlsPeerConnection& c) { c.write("* OK secure greeting\r\n"); });
  ASSERT_TRUE(peer.listening());
  const std::string port = std::to_string(peer.port());
  auto connection = sensorDial("127.0.0.1", port, {"993", port}, 2s);
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  EXPECT_EQ(sensorReadLine(**connection, 2s), "* OK secure greeting");
  EXPECT_EQ(peer.negotiated().cipher.empty(), false);

  // Without TLS the same server's answer is no greeting.
  ProbeSettings quick;
  quick.greetingTimeout = 1s;
  const auto plain = runSensorImap("127.0.0.1:" + port, quick);
  ASSERT_FALSE(plain.has_value());
  EXPECT_THAT(plain.error().message(), ::testing::StartsWith("no IMAP greeting from 127.0.0.1:" + port));
}

// The real IMAPS and SMTPS ports need the right to bind them (CI runs as root).
TEST(TlsGreetingTest, ImapsAndSmtpsTargetsOnTheirPorts) {
  TlsPeer imaps([](TlsPeerConnection& c) { c.write("* OK IMAPS ready\r\n"); }, 0, 993);
  TlsPeer smtps([](TlsPeerConnection& c) { c.write("220 smtps ready\r\n"); }, 0, 465);
  if (!imaps.listening() || !smtps.listening()) GTEST_SKIP() << "cannot bind 127.0.0.1:993 and :465 here";
  const auto imap = runSensorImap("imaps://127.0.0.1");
  ASSERT_TRUE(imap.has_value()) << imap.error().message();
  EXPECT_THAT(*imap, FullyMatches(R"(IMAP 127\.0\.0\.1:993 OK \(\* OK IMAPS ready\) rtt_ms [0-9]+)"));
  const auto smtp = runSensorSmtp("127.0.0.1:465");
  ASSERT_TRUE(smtp.has_value()) << smtp.error().message();
  EXPECT_THAT(*smtp, FullyMatches(R"(SMTP 127\.0\.0\.1:465 OK \(220 smtps ready\) rtt_ms [0-9]+)"));
}

}  // namespace
}  // namespace kovo::sensors
