// HTTP(S) client. libcurl on POSIX, WinHTTP on Windows.
//
// One client object may be shared by several threads at once; it reuses
// connections. Every request has an overall time limit (connect, send,
// headers and body). Certificates are verified against the system's trusted
// roots unless the client is made with verifyTls false; on POSIX,
// SSL_CERT_FILE and SSL_CERT_DIR replace the system's bundle file and
// certificate folder when set (Windows uses its certificate store only).
// Proxies come only
// from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (either case; see
// proxyForUrl) and never from the system's Internet settings. Redirects are
// followed (at most 10) unless the client is made with followRedirects
// false; then a 3xx is the response. No User-Agent header is added.
//
// A body kept in memory can be capped (maxBodyBytes): a longer one fails the
// request instead of growing the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/tls.h"

namespace kovo::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // sent as is; absent: no body
};

struct HttpResponse {
  int status = 0;
  std::string statusText;  // "403 Forbidden": code, a blank and the reason phrase
  HttpHeaders headers;     // names as received
  std::string body;        // empty for downloads
  std::string sha256Hex;   // downloads: lowercase hex SHA-256 of the body written
  std::uint64_t bodyBytes = 0;
  // When the last response's headers were complete.
  std::chrono::steady_clock::time_point headersAt{};
  // With HttpClientOptions::tlsDetails: what the connection of the last
  // response negotiated; absent for plain HTTP.
  std::optional<TlsDetails> tls;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30'000};
  bool verifyTls = true;
  std::optional<std::pair<std::string, std::string>> basicAuth;  // user, password
  bool cookies = false;          // keep cookies the server sets, for this client only
  bool environmentProxy = true;  // false: always connect directly
  // false: a redirect is answered as it is. Clients that send credentials
  // in headers of their own use it, so a peer cannot pass them elsewhere.
  bool followRedirects = true;
  // At most this many bytes of a body kept in memory (every send, and a
  // download's non-2xx body); 0: no cap. Past it the request fails with
  // bodyLimitText's text and nothing more is allocated: a Content-Length
  // over the cap fails once the headers are in, a body without one as soon
  // as the running total passes the cap. A download's 2xx body goes to its
  // file and is never capped.
  std::uint64_t maxBodyBytes = 0;
  // Above 0: only the first this many bytes of a body are read, then the
  // connection is dropped; the shortened body is the response (send only).
  std::uint64_t bodyPrefixBytes = 0;
  // Report the TLS version, cipher suite and the certificates the peer
  // presented (HttpResponse::tls).
  bool tlsDetails = false;
};

// "response body exceeds the limit of N bytes": the cause in the error of a
// request whose body passed maxBodyBytes.
std::string bodyLimitText(std::uint64_t maxBodyBytes);

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // A transport failure (name resolution, connection, TLS, time limit) is
  // the error; any HTTP status is a response.
  [[nodiscard]] virtual Result<HttpResponse> send(const HttpRequest& request) = 0;

  // As send, but a 2xx body goes to the file at path (created or truncated)
  // while it is hashed; other statuses keep their body in memory and write
  // nothing. A transfer that fails part way leaves what was written.
  [[nodiscard]] virtual Result<HttpResponse> download(const HttpRequest& request,
                                                      const std::string& path) = 0;
};

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options = {});

// A URL's scheme (lower case), host (lower case, without IPv6 brackets or
// a trailing dot; user information dropped) and port (as written, else the
// scheme's default); nullopt without "://".
struct UrlTarget {
  std::string scheme;
  std::string host;
  std::string port;
};
std::optional<UrlTarget> parseUrlTarget(std::string_view url);

// The proxy URL for a request URL under the given environment values, as
// Go's environment rules have it: https URLs use HTTPS_PROXY, http URLs
// HTTP_PROXY (upper case first, then lower case; no fallback from one to the
// other); a proxy without a scheme is "http://". NO_PROXY is a comma list of
// "*", hosts ("example.com" matches it and names below it), domain suffixes
// (".example.com": names below it only), IPv4 addresses or ranges
// ("10.0.0.0/8") and any of these with ":port". Loopback hosts (localhost,
// 127.0.0.0/8, ::1) are never proxied. The proxy chosen for a request's URL
// also carries its redirects.
struct ProxyEnvironment {
  std::string httpsProxy, httpProxy, noProxy;
  static ProxyEnvironment fromProcess();
};
std::optional<std::string> proxyForUrl(std::string_view url, const ProxyEnvironment& env);

}  // namespace kovo::platform
