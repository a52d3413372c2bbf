#include "sensors/probes.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <asio.hpp>

#include "base/json_writer.h"
#include "base/text.h"
#include "base/time_format.h"
#include "sensors/dial.h"

namespace kovo::sensors {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

struct GreetingProbe {
  const char* name;         // "IMAP"
  const char* defaultPort;  // "993"
  std::vector<std::string> tlsPorts;
  const char* greeting;     // "* OK"
  const char* wrongGreeting;  // the text between the name and "from"
  const char* emptyTarget;
};

Result<std::string> runGreetingProbe(const GreetingProbe& probe, std::string_view target,
                                     const ProbeSettings& settings) {
  if (trimSpace(target).empty()) return fail(probe.emptyTarget);
  const auto [host, port] = sensorHostPort(target, probe.defaultPort);
  const std::string where = host + ":" + port;
  const auto start = Clock::now();
  auto connection = sensorDial(host, port, probe.tlsPorts, settings.dialTimeout);
  if (!connection) return fail("connect " + where + ": " + connection.error().message());
  const std::string line = sensorReadLine(**connection, settings.greetingTimeout);
  const std::int64_t rtt = elapsedMs(start);
  connection->reset();
  if (!line.starts_with(probe.greeting)) {
    return fail(std::string("no ") + probe.wrongGreeting + " from " + where + " (got " + kovo::quoted(line) + ")");
  }
  return std::string(probe.name) + " " + where + " OK (" + line + ") rtt_ms " + std::to_string(rtt);
}

std::string timeNowNanos() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string tlsVersionName(std::uint16_t version) {
  switch (version) {
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: break;
  }
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(version));
  return text;
}

std::pair<std::string, std::string> sensorHostPort(std::string_view target, std::string_view defaultPort) {
  std::string_view t = trimSpace(target);
  for (std::string_view prefix : {"imap://", "imaps://", "smtp://", "smtps://", "//"}) t = dropPrefix(t, prefix);
  if (const auto cut = t.find_first_of("/?"); cut != std::string_view::npos) t = t.substr(0, cut);

  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  const std::pair<std::string, std::string> whole{std::string(t), std::string(defaultPort)};
  const auto colon = t.rfind(':');
  if (colon == std::string_view::npos) return whole;
  std::string_view host = t.substr(0, colon);
  const std::string_view port = t.substr(colon + 1);
  if (host.starts_with('[')) {
    // "[v6]:port" only; a bracket anywhere else cannot be split.
    if (!host.ends_with(']')) return whole;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return whole;  // a bare IPv6 literal has too many colons
  }
  if (host.empty()) return whole;
  return {std::string(host), std::string(port.empty() ? defaultPort : port)};
}

std::string dnsProbeHost(std::string_view url) {
  std::string_view t = trimSpace(url);
  t = dropPrefix(t, "http://");
  t = dropPrefix(t, "https://");
  t = dropPrefix(t, "//");
  if (const auto cut = t.find_first_of("/:?"); cut != std::string_view::npos) t = t.substr(0, cut);
  return std::string(t);
}

Result<std::string> runSensorDns(std::string_view url) {
  const std::string host = dnsProbeHost(url);
  if (host.empty()) return fail("dns_query needs a hostname in the URL field (e.g. example.com)");
  const auto start = Clock::now();
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  const auto found = resolver.resolve(host, "", ec);
  const std::int64_t rtt = elapsedMs(start);
  if (!ec && found.empty()) ec = asio::error::host_not_found;
  if (ec) return fail("DNS lookup " + host + " failed: " + ec.message());
  std::string joined;
  std::size_t count = 0;
  for (const auto& entry : found) {
    if (count++ > 0) joined += ",";
    joined += entry.endpoint().address().to_string();
  }
  return "resolved " + host + " to " + std::to_string(count) + " address(es) [" + joined + "] rtt_ms " +
         std::to_string(rtt);
}

Result<std::string> runSensorImap(std::string_view target, const ProbeSettings& settings) {
  static const GreetingProbe imap{"IMAP", "993", {"993", "imaps"}, "* OK", "IMAP greeting",
                                  "imap_probe needs a target in the URL field (e.g. mail.example.com:993)"};
  return runGreetingProbe(imap, target, settings);
}

Result<std::string> runSensorSmtp(std::string_view target, const ProbeSettings& settings) {
  static const GreetingProbe smtp{"SMTP", "25", {"465", "smtps"}, "220", "SMTP 220 greeting",
                                  "smtp_probe needs a target in the URL field (e.g. mail.example.com:25)"};
  return runGreetingProbe(smtp, target, settings);
}

std::pair<std::string, std::string> sipHostPort(std::string_view uri) {
  const std::string_view target = dropPrefix(uri, "sip:");
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return {std::string(target), "5060"};
  return {std::string(target.substr(0, colon)), std::string(target.substr(colon + 1))};
}

std::string singleQuoted(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

std::string sipFirstLine(std::string_view response) {
  return std::string(response.substr(0, response.find("\r\n")));
}

Result<std::string> runSensorSip(std::string_view uri, std::string_view transport, const ProbeSettings& settings) {
  if (uri.empty()) return fail("sip_options sensor requires sip_uri");
  auto [host, port] = sipHostPort(uri);
  const std::string network = transport.empty() ? "udp" : std::string(transport);
  // "[v6]:port" names the literal inside the brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  const auto start = Clock::now();
  auto connection = dialNetwork(network, host, port, false, settings.sipDialTimeout);
  if (!connection) return fail("sip dial failed: " + connection.error().message());

  const std::string t = timeNowNanos();
  const std::string u(uri);
  const std::string request = "OPTIONS " + u + " SIP/2.0\r\n" +
                              "Via: SIP/2.0/" + upper(network) + " 0.0.0.0:0;branch=z9hG4bK" + t + "\r\n" +
                              "From: <sip:kovo-monitor@0.0.0.0>;tag=" + t + "\r\n" +
                              "To: <" + u + ">\r\n" +
                              "Call-ID: " + t + "@kovo-monitor\r\n" +
                              "CSeq: 1 OPTIONS\r\n" +
                              "Max-Forwards: 70\r\n" +
                              "User-Agent: KOVO-RMM/1.x\r\n" +
                              "Content-Length: 0\r\n\r\n";
  if (auto sent = (*connection)->writeAll(request, settings.sipWriteTimeout); !sent) {
    return fail("sip write failed: " + sent.error().message());
  }
  const auto answer = (*connection)->readOnce(2048, settings.sipReadTimeout);
  const std::int64_t rtt = elapsedMs(start);
  connection->reset();

  const std::string line = singleQuoted(sipFirstLine(answer ? *answer : std::string()));
  JsonWriter w;
  w.beginObject().field("sip_response", line).field("rtt_ms", rtt).endObject();
  return std::to_string(rtt) + "\n" + w.take();
}

Result<std::string> runSensorSnmp(std::string_view oid) {
  if (oid.empty()) return fail("snmp_oid sensor requires an OID");
  return fail("snmp_oid sensor needs a target (host + community) — not yet wired in MVP");
}

Result<std::string> runSensorSql(std::string_view engine, std::string_view dsn, std::string_view query) {
  if (engine.empty() || dsn.empty() || query.empty()) return fail("sql_query sensor requires engine + dsn + query");
  return fail("sql_query sensor stub — driver for " + std::string(engine) +
               " is not linked into this agent yet (planned: the PostgreSQL, MySQL and Microsoft SQL Server "
               "client libraries); the registry and portal UI are usable now, the full evaluator ships in the "
               "next agent release");
}

Result<std::string> runSensorMqtt(std::string_view broker, std::string_view topic, std::string_view,
                                  std::string_view) {
  if (broker.empty() || topic.empty()) return fail("mqtt_topic sensor requires broker + topic");
  return fail("mqtt_topic stub — the MQTT client library (about 2 MB) ships in the next agent release; "
               "the registry entry is usable and agent dispatch is ready");
}

Result<std::string> runSensorModbus(std::string_view host, std::int64_t, std::int64_t, std::string_view) {
  if (host.empty()) return fail("modbus_register sensor requires host");
  return fail("modbus_register stub — the Modbus client library (about 500 KB) ships in the next agent "
               "release; the registry entry is usable and agent dispatch is ready");
}

}  // namespace kovo::sensors
