#include <chrono>
#include <limits>

#include "base/json_writer.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/http.h"
#include "platform/x509.h"
#include "sensors/dial.h"
#include "sensors/probes.h"

namespace kovo::sensors {

namespace {

constexpr std::size_t kBodyReadBytes = 16384;
constexpr std::size_t kPreviewBytes = 1500;

struct CertInfo {
  std::string subject, issuer, notAfter, serialHex;
  std::int64_t daysLeft = 0;

  void writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("subject", subject).field("issuer", issuer).field("not_after", notAfter).field("days_left", daysLeft);
    if (!serialHex.empty()) w.field("serial_hex", serialHex);
    w.endObject();
  }
};

std::optional<CertInfo> certInfo(std::string_view der, std::chrono::system_clock::time_point now) {
  auto cert = platform::x509::decodeCertificate(der);
  if (!cert) return std::nullopt;
  CertInfo info;
  info.subject = cert->subjectCommonName;
  info.issuer = cert->issuerCommonName;
  info.notAfter = formatRfc3339Utc(cert->notAfter);
  info.serialHex = toLowerAscii(platform::x509::serialHex(cert->serial));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(cert->notAfter - now).count();
  info.daysLeft = left / (24LL * 3600 * 1000);  // toward zero
  return info;
}

// An HTTP token (RFC 9110): what a method may be made of.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (const unsigned char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool hasControlOrSpace(std::string_view s) {
  for (const unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string preview(std::string_view body) {
  std::string text(body.substr(0, kBodyReadBytes));
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  if (text.size() > kPreviewBytes) {
    text.resize(kPreviewBytes);
    text += "…";
  }
  return text;
}

// Where the HTTP client cannot tell the version or suite (WinHTTP before
// Windows 10, and wine), a handshake of our own with the same server, on
// the same TLS library, tells what it negotiates.
void completeTlsFacts(platform::TlsDetails& tls, std::string_view url, std::chrono::milliseconds left) {
  if ((tls.version != 0 && !tls.cipherSuite.empty()) || left <= std::chrono::milliseconds(0)) return;
  const auto target = platform::parseUrlTarget(url);
  if (!target || target->scheme != "https" || target->host.empty()) return;
  auto connection = dialNetwork("tcp", target->host, target->port, true, left);
  if (!connection) return;
  const auto own = (*connection)->tlsDetails();
  if (!own) return;
  if (tls.version == 0) tls.version = own->version;
  if (tls.cipherSuite.empty()) tls.cipherSuite = own->cipherSuite;
}

}  // namespace

Result<std::string> runSensorHttp(std::string_view url, std::string_view method, const ProbeSettings& settings) {
  if (url.empty()) return fail("http_endpoint sensor requires a URL");
  std::string verb(method.empty() ? "GET" : method);
  for (char& c : verb) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!isToken(verb)) return fail("net/http: invalid method " + kovo::quoted(verb));
  if (hasControlOrSpace(url)) return fail("parse " + kovo::quoted(url) + ": invalid character in URL");

  platform::HttpClientOptions options;
  options.timeout = settings.httpTimeout;
  options.verifyTls = false;
  options.environmentProxy = false;
  options.followRedirects = true;
  options.bodyPrefixBytes = kBodyReadBytes;
  options.tlsDetails = true;
  const auto client = platform::makeHttpClient(options);

  platform::HttpRequest request;
  request.method = verb;
  request.url = std::string(url);
  request.headers = {{"User-Agent", "KOVO-RMM-Agent/1.x sensor"}};
  const auto start = std::chrono::steady_clock::now();
  auto response = client->send(request);
  const auto headersAt = response ? response->headersAt : std::chrono::steady_clock::now();
  const std::int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::max(headersAt, start) - start).count();

  JsonWriter w;
  if (!response) {
    // The error text keeps its old shape (double quotes made single), now
    // escaped so the line stays JSON whatever the text holds.
    w.beginObject().field("error", singleQuoted(response.error().message())).field("latency_ms", latency).endObject();
    return "0\n" + w.take();
  }

  std::vector<CertInfo> chain;
  const bool tls = response->tls.has_value();
  if (tls) {
    completeTlsFacts(*response->tls, url,
                     settings.httpTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start));
    const auto now = std::chrono::system_clock::now();
    for (const auto& der : response->tls->peerChainDer) {
      if (auto info = certInfo(der, now)) chain.push_back(std::move(*info));
    }
  }
  std::int64_t minDays = -1;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i == 0 || chain[i].daysLeft < minDays) minDays = chain[i].daysLeft;
  }

  w.beginObject();
  w.field("body_preview", preview(response->body));
  w.key("cert_chain");
  if (tls) {
    w.value(chain);
  } else {
    w.nullValue();
  }
  w.field("cipher_suite", tls ? response->tls->cipherSuite : std::string());
  w.field("content_type", response->header("Content-Type").value_or(""));
  w.field("latency_ms", latency);
  w.field("min_days_left", minDays);
  w.field("server_header", response->header("Server").value_or(""));
  w.field("status_code", response->status);
  w.field("tls_version", tls ? tlsVersionName(response->tls->version) : std::string());
  w.endObject();
  return std::to_string(response->status) + "\n" + w.take();
}

}  // namespace kovo::sensors
