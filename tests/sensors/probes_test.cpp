// The probes against real peers on loopback: greeting servers, SIP
// responders, HTTP servers, the system resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "../platform/loopback_server.h"
#include "plain_peers.h"
#include "sensors/dial.h"
#include "sensors/probes.h"

namespace kovo::sensors {
namespace {

// std::regex: gtest's own regular expressions on Windows know no classes or counts.
MATCHER_P(FullyMatches, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TcpPeer;
using testing::UdpPeer;

ProbeSettings quick() {
  ProbeSettings s;
  s.httpTimeout = 2s;
  s.dialTimeout = 2s;
  s.greetingTimeout = 400ms;
  s.sipDialTimeout = 2s;
  s.sipWriteTimeout = 1s;
  s.sipReadTimeout = 400ms;
  return s;
}

// A peer that writes its greeting, then keeps what the client sends.
struct GreetingPeer {
  explicit GreetingPeer(std::string greeting)
      : peer([this, greeting](asio::ip::tcp::socket& s) {
          std::error_code ec;
          if (!greeting.empty()) asio::write(s, asio::buffer(greeting), ec);
          const std::string got = testing::drain(s);
          std::lock_guard lock(mutex);
          clientSent += got;
        }) {}
  std::string sent() {
    std::lock_guard lock(mutex);
    return clientSent;
  }
  std::mutex mutex;
  std::string clientSent;
  TcpPeer peer;
};

TEST(GreetingProbeTest, GreetingsAreJudgedByTheirFirstLine) {
  struct Case {
    bool imap;
    std::string greeting;
    std::string expected;  // regex; PORT stands for the peer's port
  };
  const std::string huge(5000, 'A');
  const std::vector<Case> cases = {
      {true, "* OK [CAPABILITY IMAP4rev1] ready\r\n* more\r\n",
       R"(IMAP 127\.0\.0\.1:PORT OK \(\* OK \[CAPABILITY IMAP4rev1\] ready\) rtt_ms [0-9]+)"},
      {true, "* BYE shutting down\r\n", R"(no IMAP greeting from 127\.0\.0\.1:PORT \(got "\* BYE shutting down"\))"},
      {true, "* ok lower case\r\n", R"(no IMAP greeting from 127\.0\.0\.1:PORT \(got "\* ok lower case"\))"},
      // No line end: the one read is the line.
      {true, "* OK no line end", R"(IMAP 127\.0\.0\.1:PORT OK \(\* OK no line end\) rtt_ms [0-9]+)"},
      {false, "220 mail.example ESMTP\r\n", R"(SMTP 127\.0\.0\.1:PORT OK \(220 mail\.example ESMTP\) rtt_ms [0-9]+)"},
      {false, "554 go away \"now\"\r\n",
       R"(no SMTP 220 greeting from 127\.0\.0\.1:PORT \(got "554 go away \\"now\\""\))"},
      // A first line past 1024 bytes: one read of 1024.
      {false, huge + "\r\n", "no SMTP 220 greeting from 127\\.0\\.0\\.1:PORT \\(got \"A{1024}\"\\)"},
  };
  for (const auto& c : cases) {
    GreetingPeer peer(c.greeting);
    const std::string target = peer.peer.target();
    const auto got = c.imap ? runSensorImap(target, quick()) : runSensorSmtp(target, quick());
    const std::string text = got ? *got : got.error().message();
    const std::string pattern = std::regex_replace(c.expected, std::regex("PORT"), std::to_string(peer.peer.port()));
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << c.greeting.substr(0, 40) << " -> " << text.substr(0, 200);
    EXPECT_EQ(got.has_value(), c.expected.find("OK \\(") != std::string::npos) << text.substr(0, 100);
    // The probes only listen.
    EXPECT_EQ(peer.sent(), "");
  }
}

TEST(GreetingProbeTest, SilentAndClosingPeersEndWithinTheLimit) {
  GreetingPeer silent("");
  const auto start = std::chrono::steady_clock::now();
  const auto got = runSensorImap(silent.peer.target(), quick());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "no IMAP greeting from " + silent.peer.target() + " (got \"\")");
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 3s);

  TcpPeer closing([](asio::ip::tcp::socket&) {});
  const auto closed = runSensorSmtp(closing.target(), quick());
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "no SMTP 220 greeting from " + closing.target() + " (got \"\")");
}

TEST(GreetingProbeTest, TargetsAndConnectFailures) {
  EXPECT_EQ(runSensorImap("  ", quick()).error().message(),
            "imap_probe needs a target in the URL field (e.g. mail.example.com:993)");
  EXPECT_EQ(runSensorSmtp("", quick()).error().message(),
            "smtp_probe needs a target in the URL field (e.g. mail.example.com:25)");

  int port = 0;
  {
    TcpPeer gone([](asio::ip::tcp::socket&) {});
    port = gone.port();
  }
  const auto refused = runSensorSmtp("smtp://127.0.0.1:" + std::to_string(port) + "/x", quick());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), StartsWith("connect 127.0.0.1:" + std::to_string(port) + ": "));
}

TEST(SensorHostPortTest, TargetsSplitIntoHostAndPort) {
  struct Case {
    std::string target, host, port;
  };
  const std::vector<Case> cases = {
      {"mail.example.com", "mail.example.com", "993"},
      {" imaps://mail.example.com ", "mail.example.com", "993"},
      {"imap://mail.example.com:143/INBOX?x=1", "mail.example.com", "143"},
      {"smtp://relay:587", "relay", "587"},
      {"//relay:2525", "relay", "2525"},
      {"[::1]:1143", "::1", "1143"},
      {"[::1]", "::1", "993"},
      {"::1", "::1", "993"},
      {":143", ":143", "993"},
      {"relay:", "relay", "993"},
      {"mail.example.com:imaps", "mail.example.com", "imaps"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sensorHostPort(c.target, "993"), std::make_pair(c.host, c.port)) << c.target;
  }
}

TEST(SensorDialTest, PlainPortsConnectWithoutTls) {
  GreetingPeer peer("220 plain\r\n");
  auto c = sensorDial("127.0.0.1", std::to_string(peer.peer.port()), {"465", "smtps"}, 2s);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(sensorReadLine(**c, 1s), "220 plain");
}

TEST(SipProbeTest, OptionsRequestAndAnswerOverUdp) {
  UdpPeer responder([](const std::string&) {
    return std::optional<std::string>("SIP/2.0 200 \"OK\" \\ fine\r\nVia: x\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string uri = "sip:127.0.0.1:" + std::to_string(responder.port());
  const auto got = runSensorSip(uri, "", quick());
  ASSERT_TRUE(got.has_value()) << got.error().message();

  const auto newline = got->find('\n');
  ASSERT_NE(newline, std::string::npos);
  const auto object = nlohmann::json::parse(got->substr(newline + 1));  // valid JSON whatever the peer said
  EXPECT_EQ(object.at("sip_response"), "SIP/2.0 200 'OK' \\ fine");
  EXPECT_EQ(std::to_string(object.at("rtt_ms").get<std::int64_t>()), got->substr(0, newline));
  EXPECT_EQ(object.size(), 2u);

  const auto received = responder.received();
  ASSERT_EQ(received.size(), 1u);
  const std::regex request(
      "OPTIONS " + uri + " SIP/2\\.0\r\n"
      "Via: SIP/2\\.0/UDP 0\\.0\\.0\\.0:0;branch=z9hG4bK([0-9]+)\r\n"
      "From: <sip:kovo-monitor@0\\.0\\.0\\.0>;tag=([0-9]+)\r\n"
      "To: <" + uri + ">\r\n"
      "Call-ID: ([0-9]+)@kovo-monitor\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "Max-Forwards: 70\r\n"
      "User-Agent: KOVO-RMM/1\\.x\r\n"
      "Content-Length: 0\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(received[0], m, request)) << received[0];
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[1], m[3]);
  // Nanoseconds since 1970: within a minute of now.
  const auto sent = std::stoll(m[1]);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::llabs(now - sent), 60'000'000'000LL);
}

TEST(SipProbeTest, OverTcpTheViaNamesTcp) {
  std::mutex mutex;
  std::string request;
  TcpPeer responder([&](asio::ip::tcp::socket& s) {
    std::string got;
    char buffer[4096];
    std::error_code ec;
    while (got.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = s.read_some(asio::buffer(buffer), ec);
      if (ec) break;
      got.append(buffer, n);
    }
    {
      std::lock_guard lock(mutex);
      request = got;
    }
    asio::write(s, asio::buffer(std::string("SIP/2.0 404 Not Found\r\n\r\n")), ec);
  });
  const auto got = runSensorSip("sip:" + responder.target(), "tcp", quick());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(*got, FullyMatches("[0-9]+\n\\{\"sip_response\":\"SIP/2.0 404 Not Found\",\"rtt_ms\":[0-9]+\\}"));
  std::lock_guard lock(mutex);
  EXPECT_THAT(request, HasSubstr("\r\nVia: SIP/2.0/TCP 0.0.0.0:0;branch=z9hG4bK"));
}

TEST(SipProbeTest, SilentPeerAndBadInput) {
  UdpPeer silent([](const std::string&) { return std::nullopt; });
  const auto start = std::chrono::steady_clock::now();
  const auto got = runSensorSip("sip:127.0.0.1:" + std::to_string(silent.port()), "udp", quick());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(*got, FullyMatches("[0-9]+\n\\{\"sip_response\":\"\",\"rtt_ms\":[0-9]+\\}"));
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 3s);

  EXPECT_EQ(runSensorSip("", "udp", quick()).error().message(), "sip_options sensor requires sip_uri");
  EXPECT_EQ(runSensorSip("sip:127.0.0.1:5060", "sctp", quick()).error().message(),
            "sip dial failed: dial sctp: unknown network sctp");

  struct Case {
    std::string uri, host, port;
  };
  for (const auto& c : std::vector<Case>{{"sip:pbx.example.com", "pbx.example.com", "5060"},
                                         {"sip:pbx.example.com:5070", "pbx.example.com", "5070"},
                                         {"SIP:pbx:5070", "SIP:pbx", "5070"},
                                         {":5070", ":5070", "5060"},
                                         {"sip:[::1]:5062", "[::1]", "5062"}}) {
    EXPECT_EQ(sipHostPort(c.uri), std::make_pair(c.host, c.port)) << c.uri;
  }
}

TEST(DnsProbeTest, ResolvesTheHostOfAnyUrlShape) {
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"https://localhost:8443/path?q=1", "localhost"},
      {" http://example.com/", "example.com"},
      {"//example.com:53", "example.com"},
      {"example.com?x", "example.com"},
      {"http://", ""},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(dnsProbeHost(url), host) << url;

  const auto literal = runSensorDns("http://127.0.0.1:8080/health");
  ASSERT_TRUE(literal.has_value()) << literal.error().message();
  EXPECT_THAT(*literal, FullyMatches("resolved 127\\.0\\.0\\.1 to 1 address\\(es\\) \\[127\\.0\\.0\\.1\\] rtt_ms [0-9]+"));

  const auto local = runSensorDns("localhost");
  ASSERT_TRUE(local.has_value()) << local.error().message();
  EXPECT_THAT(*local, FullyMatches("resolved localhost to [1-9][0-9]* address\\(es\\) \\[[0-9a-f:.,]+\\] rtt_ms [0-9]+"));
  EXPECT_THAT(*local, HasSubstr("127.0.0.1"));

  EXPECT_EQ(runSensorDns(" https:// ").error().message(),
            "dns_query needs a hostname in the URL field (e.g. example.com)");
  const auto bad = runSensorDns("bad name with spaces");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), StartsWith("DNS lookup bad name with spaces failed: "));
}

TEST(HttpProbeTest, StatusLineThenResultObject) {
  std::mutex mutex;
  std::vector<platform::TestRequest> seen;
  platform::LoopbackServer server([&](const platform::TestRequest& r) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(r);
    }
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex);
      count = seen.size();
    }
    platform::TestResponse reply;
    if (r.path() == "/down") {
      reply.status = 503;
      reply.reason = "Service Unavailable";
      std::string body(20000, 'x');
      body[10] = '\n';
      body[1600] = '\n';
      reply.body = body;
      reply.headers = {{"Content-Type", "text/plain"}, {"Server", "test/1"}, {"Server", "second"}};
    } else if (r.path().starts_with("/loop")) {
      reply.status = 302;
      reply.reason = "Found";
      reply.headers = {{"Location", "/loop" + std::to_string(count)}};
    } else {
      reply.body = "ok";
    }
    return reply;
  });

  const auto down = runSensorHttp(server.url("/down"), "", quick());
  ASSERT_TRUE(down.has_value()) << down.error().message();
  ASSERT_THAT(*down, StartsWith("503\n"));
  const auto object = nlohmann::json::parse(down->substr(4));
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("body_preview", "cert_chain", "cipher_suite", "content_type", "latency_ms",
                                           "min_days_left", "server_header", "status_code", "tls_version"));
  std::string preview(1500, 'x');
  preview[10] = ' ';
  EXPECT_EQ(object["body_preview"], preview + "…");
  EXPECT_TRUE(object["cert_chain"].is_null());
  EXPECT_EQ(object["cipher_suite"], "");
  EXPECT_EQ(object["tls_version"], "");
  EXPECT_EQ(object["content_type"], "text/plain");
  EXPECT_EQ(object["server_header"], "test/1");
  EXPECT_EQ(object["status_code"], 503);
  EXPECT_EQ(object["min_days_left"], -1);
  EXPECT_GE(object["latency_ms"].get<std::int64_t>(), 0);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().header("User-Agent"), "KOVO-RMM-Agent/1.x sensor");
    EXPECT_EQ(seen.back().body, "");
  }

  const auto head = runSensorHttp(server.url("/ok"), "head", quick());
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_THAT(*head, StartsWith("200\n"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.back().method, "HEAD");
  }

  // Past ten redirects the request fails: status 0 and the error inside.
  const auto loop = runSensorHttp(server.url("/loop"), "GET", quick());
  ASSERT_TRUE(loop.has_value()) << loop.error().message();
  ASSERT_THAT(*loop, StartsWith("0\n"));
  const auto failed = nlohmann::json::parse(loop->substr(2));
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_THAT(failed.at("error").get<std::string>(), HasSubstr("redirect"));
  EXPECT_EQ(failed.at("error").get<std::string>().find('"'), std::string::npos);
}

TEST(HttpProbeTest, FailuresBeforeAndDuringTheRequest) {
  EXPECT_EQ(runSensorHttp("", "GET", quick()).error().message(), "http_endpoint sensor requires a URL");
  EXPECT_THAT(runSensorHttp("http://127.0.0.1/", "GE T", quick()).error().message(), HasSubstr("invalid method"));
  EXPECT_THAT(runSensorHttp("http://127.0.0.1/a b", "GET", quick()).error().message(), HasSubstr("invalid"));

  int port = 0;
  {
    TcpPeer gone([](asio::ip::tcp::socket&) {});
    port = gone.port();
  }
  const auto refused = runSensorHttp("http://127.0.0.1:" + std::to_string(port) + "/", "GET", quick());
  ASSERT_TRUE(refused.has_value());
  ASSERT_THAT(*refused, StartsWith("0\n"));
  const auto object = nlohmann::json::parse(refused->substr(2));
  EXPECT_THAT(object.at("error").get<std::string>(), HasSubstr("127.0.0.1"));
  // The URL is quoted in the client's error; its quotes became single ones.
  EXPECT_THAT(object.at("error").get<std::string>(), HasSubstr("'http://127.0.0.1:"));

  // A server that never answers costs the time limit, no more.
  testing::TcpPeer silent([](asio::ip::tcp::socket& s) { testing::drain(s); });
  ProbeSettings s = quick();
  s.httpTimeout = 500ms;
  const auto start = std::chrono::steady_clock::now();
  const auto slow = runSensorHttp("http://" + silent.target() + "/", "GET", s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_TRUE(slow.has_value());
  EXPECT_THAT(*slow, StartsWith("0\n"));
}

TEST(TlsVersionNameTest, KnownVersionsByNameOthersInHex) {
  EXPECT_EQ(tlsVersionName(0x0301), "TLS 1.0");
  EXPECT_EQ(tlsVersionName(0x0302), "TLS 1.1");
  EXPECT_EQ(tlsVersionName(0x0303), "TLS 1.2");
  EXPECT_EQ(tlsVersionName(0x0304), "TLS 1.3");
  EXPECT_EQ(tlsVersionName(0x0300), "0x0300");
  EXPECT_EQ(tlsVersionName(0xfefd), "0xfefd");
}

}  // namespace
}  // namespace kovo::sensors
