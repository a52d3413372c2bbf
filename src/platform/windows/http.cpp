#include "platform/http.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/http_body.h"
#include "platform/windows/schannel_info.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win::fromWide;
using win::toWide;

// WINHTTP_OPTION_SECURITY_INFO (Windows 10 and later) and what it fills;
// the cross toolchain's winhttp.h predates both.
constexpr DWORD kOptionSecurityInfo = 151;
struct SecurityInfo {
  SecPkgContext_ConnectionInfo connection;
  SecPkgContext_CipherInfo cipher;
};

// After redirects the last response may have come over another scheme;
// nullopt where the URL cannot be asked for (wine).
std::optional<bool> finalUrlIsHttps(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return std::nullopt;
  return _wcsnicmp(url.c_str(), L"https:", 6) == 0;
}

TlsDetails tlsDetailsOf(HINTERNET request) {
  TlsDetails d;
  SecurityInfo info{};
  DWORD size = sizeof info;
  if (::WinHttpQueryOption(request, kOptionSecurityInfo, &info, &size)) {
    d.version = win::tlsVersionOf(info.connection.dwProtocol);
    d.cipherSuite = win::cipherSuiteName(info.cipher);
  }
  PCCERT_CONTEXT leaf = nullptr;
  size = sizeof leaf;
  if (::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &leaf, &size) && leaf != nullptr) {
    d.peerChainDer = win::peerChainOf(leaf);
    CertFreeCertificateContext(leaf);
  }
  return d;
}

// WinHTTP's messages live in winhttp.dll, not in the system table; the
// fallbacks cover systems (wine) whose winhttp.dll has no message table.
std::string winhttpErrorText(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = std::string(trimSpace(fromWide(std::wstring_view(buf, n))));
    if (buf != nullptr) ::LocalFree(buf);
    if (!text.empty()) return text;
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        return "The operation timed out";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "The server name or address could not be resolved";
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return "A connection with the server could not be established";
      case ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection with the server was reset or terminated";
      case ERROR_WINHTTP_SECURE_FAILURE:
        return "A security error occurred";
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return "The secure channel failed (TLS handshake or server certificate refused)";
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return "The server certificate has expired or is not yet valid";
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return "The server certificate is for another host name";
      case ERROR_WINHTTP_SECURE_INVALID_CA:
        return "The server certificate was not issued by a trusted authority";
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
        return "The server certificate is invalid";
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return "The server certificate has been revoked";
      case ERROR_WINHTTP_REDIRECT_FAILED:
        return "The redirection failed";
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server returned an invalid or unrecognized response";
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "The URL does not use a recognized protocol";
      case ERROR_WINHTTP_INVALID_URL:
        return "The URL is invalid";
    }
    return "WinHTTP error " + std::to_string(code);
  }
  return win::errorText(code);
}

std::string operationName(std::string_view method) {
  std::string op = toLowerAscii(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET x = nullptr) : h(x) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

std::optional<std::wstring> queryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

HttpHeaders parseRawHeaders(std::string_view raw) {
  HttpHeaders headers;
  bool statusLine = true;
  while (!raw.empty()) {
    auto end = raw.find("\r\n");
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view line = raw.substr(0, end);
    raw.remove_prefix(std::min(raw.size(), end + 2));
    if (statusLine) {
      statusLine = false;
      continue;
    }
    if (line.empty()) continue;
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().second.append(" ").append(trimSpace(line));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trimSpace(line.substr(colon + 1))));
  }
  return headers;
}

// "http://user:pw@proxy:3128/" -> host "proxy:3128" and the credentials,
// the form WinHTTP's proxy options take.
struct ProxyParts {
  std::wstring hostPort, user, password;
};
ProxyParts splitProxy(std::string_view url) {
  if (const auto s = url.find("://"); s != std::string_view::npos) url.remove_prefix(s + 3);
  url = url.substr(0, url.find('/'));
  ProxyParts p;
  if (const auto at = url.rfind('@'); at != std::string_view::npos) {
    const std::string_view cred = url.substr(0, at);
    const auto colon = cred.find(':');
    p.user = toWide(cred.substr(0, colon));
    if (colon != std::string_view::npos) p.password = toWide(cred.substr(colon + 1));
    url.remove_prefix(at + 1);
  }
  p.hostPort = toWide(url);
  return p;
}

// Where a download's body goes once the response is known to be a 2xx.
struct FileSink {
  const std::string& path;
  win::Handle file;
  std::unique_ptr<crypto::Hasher> hasher = crypto::makeBackgroundHasher(crypto::Hash::kSha256);

  Status open() {
    file.reset(::CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) file.h = nullptr;
    if (!file) return fail("open " + path + ": " + win::errorText(::GetLastError()));
    return {};
  }

  Status write(std::string_view data) {
    hasher->update(data);
    while (!data.empty()) {
      DWORD wrote = 0;
      if (!::WriteFile(file.h, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr)) {
        return fail("write " + path + ": " + win::errorText(::GetLastError()));
      }
      data.remove_prefix(wrote);
    }
    return {};
  }
};

// One request's asynchronous state. WinHTTP runs every step in the
// background and reports its end through onStatus; the caller waits for it
// until the request's deadline and no longer. A step still running at the
// deadline is abandoned with its request handle: closing the handle cancels
// it, and WinHTTP may still write into the buffer or call back until it
// reports the handle closed, so the state lives until then (refs: the
// caller's and the handle's).
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  DWORD error = 0;     // the step's failure
  DWORD bytes = 0;     // DATA_AVAILABLE, READ_COMPLETE
  DWORD tlsFlags = 0;  // why a TLS handshake failed
  std::string body;    // sent from here: it must outlive an abandoned send
  std::string buffer = std::string(64 * 1024, '\0');
  std::atomic<int> refs{1};

  void release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
  void finish(DWORD err, DWORD n) {
    std::lock_guard lock(mutex);
    error = err;
    bytes = n;
    finished = true;
    done.notify_all();
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (p == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      p->release();
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard lock(p->mutex);
      if (info != nullptr) p->tlsFlags = *static_cast<DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      p->finish(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      p->finish(0, info != nullptr ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->finish(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD err = info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
      p->finish(err != 0 ? err : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    default:
      break;
  }
}

// Runs one asynchronous step: start begins it; its end is waited for until
// the deadline. The step's byte count, or the failure (ERROR_WINHTTP_TIMEOUT
// at the deadline). WinHTTP may do part of a step on the calling thread
// (wine reads chunk headers there), bounded by its receive time-out, which
// is set to what is left before each step.
template <typename Start>
std::expected<DWORD, DWORD> runStep(HINTERNET req, Pending& p, Clock::time_point deadline,
                                    Start start) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return std::unexpected(static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
  DWORD wait = static_cast<DWORD>(std::min<long long>(left, INT_MAX));
  ::WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
  {
    std::lock_guard lock(p.mutex);
    p.finished = false;
    p.error = p.bytes = 0;
  }
  if (!start()) return std::unexpected(::GetLastError());
  std::unique_lock lock(p.mutex);
  if (!p.done.wait_until(lock, deadline, [&] { return p.finished; })) {
    return std::unexpected(static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
  }
  if (p.error != 0) return std::unexpected(p.error);
  return p.bytes;
}

// The reasons WinHTTP gives for refusing a server's certificate.
std::string tlsFailureText(DWORD flags) {
  std::string text;
  const auto add = [&](DWORD flag, std::string_view why) {
    if ((flags & flag) == 0) return;
    if (!text.empty()) text += ", ";
    text += why;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is for another host name");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate not issued by a trusted authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "certificate invalid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate not meant for servers");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS channel error");
  return text;
}

// Drops the caller's reference when the request ends, however it ends.
struct PendingRef {
  Pending* p = new Pending;
  PendingRef() = default;
  PendingRef(const PendingRef&) = delete;
  PendingRef& operator=(const PendingRef&) = delete;
  ~PendingRef() { p->release(); }
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const HttpClientOptions& options) : options_(options) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    return perform(request, nullptr);
  }

  Result<HttpResponse> download(const HttpRequest& request, const std::string& path) override {
    FileSink sink{path};
    return perform(request, &sink);
  }

 private:
  Result<HttpResponse> perform(const HttpRequest& request, FileSink* sink) {
    const std::string method = request.method.empty() ? "GET" : request.method;
    const std::string prefix = operationName(method) + " " + kovo::quoted(request.url);
    const auto failed = [&](DWORD code) { return fail(prefix + ": " + winhttpErrorText(code)); };
    ProxyParts proxy;
    if (options_.environmentProxy) {
      if (const auto url = proxyForUrl(request.url, ProxyEnvironment::fromProcess())) {
        proxy = splitProxy(*url);
      }
    }
    const HINTERNET session = sessionFor(proxy.hostPort);
    if (session == nullptr) return failed(::GetLastError());
    const Clock::time_point deadline = Clock::now() + options_.timeout;
    // Each blocking step may wait only for what is left of the overall limit.
    const auto remaining = [&]() -> int {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
    };

    std::wstring url = toWide(request.url);
    if (const auto hash = url.find(L'#'); hash != std::wstring::npos) url.resize(hash);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return failed(::GetLastError());
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Internet connect(::WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connect) return failed(::GetLastError());
    Internet req(::WinHttpOpenRequest(connect.h, toWide(method).c_str(), path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return failed(::GetLastError());
    // The caller's reference goes before req closes; the handle's keeps the
    // state until WinHTTP reports the handle closed.
    PendingRef pending;
    Pending& p = *pending.p;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&p);
    if (!::WinHttpSetOption(req.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return failed(::GetLastError());
    }
    ++p.refs;  // the handle's, until WinHTTP reports it closed
    if (::WinHttpSetStatusCallback(req.h, &onStatus,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                       WINHTTP_CALLBACK_FLAG_HANDLES |
                                       WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD err = ::GetLastError();
      --p.refs;  // no callback: the handle will not report its closing
      return failed(err);
    }
    if (auto s = configure(req.h, proxy, secure); !s) return failed(s.error());

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      headers += toWide(name) + L": " + toWide(value) + L"\r\n";
    }
    if (options_.basicAuth) {
      // Sent up front, as a browser does after the first challenge; WinHTTP's
      // own credentials would cost a 401 round trip per request.
      const std::string pair = options_.basicAuth->first + ":" + options_.basicAuth->second;
      headers += L"Authorization: Basic " + toWide(base64::encode(pair)) + L"\r\n";
    }
    if (!headers.empty() &&
        !::WinHttpAddRequestHeaders(req.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
      return failed(::GetLastError());
    }

    const int left = remaining();
    if (left == 0) return failed(ERROR_WINHTTP_TIMEOUT);
    // WinHTTP's own time-outs count per operation (a server sending a byte
    // now and then never trips them); the waits below hold the overall
    // limit, these only keep WinHTTP from waiting longer on its own.
    ::WinHttpSetTimeouts(req.h, left, left, left, left);
    DWORD headerWait = static_cast<DWORD>(left);
    ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                       sizeof headerWait);
    p.body = request.body.value_or("");
    const DWORD bodySize = static_cast<DWORD>(p.body.size());
    void* bodyData = p.body.empty() ? WINHTTP_NO_REQUEST_DATA : p.body.data();
    const auto stepFailed = [&](DWORD code) {
      std::string text = prefix + ": " + winhttpErrorText(code);
      std::lock_guard lock(p.mutex);
      if (code == ERROR_WINHTTP_SECURE_FAILURE && p.tlsFlags != 0)
        text += " (" + tlsFailureText(p.tlsFlags) + ")";
      return fail(text);
    };
    if (auto sent = runStep(req.h, p, deadline,
                            [&] {
                              return ::WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                          bodyData, bodySize, bodySize, context);
                            });
        !sent) {
      return stepFailed(sent.error());
    }
    if (auto received =
            runStep(req.h, p, deadline, [&] { return ::WinHttpReceiveResponse(req.h, nullptr); });
        !received) {
      return stepFailed(received.error());
    }

    HttpResponse response;
    response.headersAt = Clock::now();
    if (options_.tlsDetails && finalUrlIsHttps(req.h).value_or(secure)) {
      response.tls = tlsDetailsOf(req.h);
    }
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return failed(::GetLastError());
    }
    response.status = static_cast<int>(status);
    response.statusText = std::to_string(status);
    if (const auto reason = queryText(req.h, WINHTTP_QUERY_STATUS_TEXT);
        reason && !reason->empty()) {
      response.statusText += " " + fromWide(*reason);
    }
    if (const auto raw = queryText(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
      response.headers = parseRawHeaders(fromWide(*raw));
    }

    const bool toFile = sink != nullptr && status >= 200 && status < 300;
    const std::uint64_t cap = toFile ? 0 : options_.maxBodyBytes;
    const std::uint64_t prefixBytes = sink == nullptr ? options_.bodyPrefixBytes : 0;
    const auto overLimit = [&] { return fail(prefix + ": " + bodyLimitText(cap)); };
    if (method != "HEAD" && http_body::announcedOverCap(response.header("Content-Length"), cap)) {
      return overLimit();
    }
    if (toFile) RETURN_IF_ERROR(sink->open());
    for (;;) {
      // What has arrived, then exactly that: a read never waits to fill
      // its buffer from a server that sends a byte at a time.
      auto available =
          runStep(req.h, p, deadline, [&] { return ::WinHttpQueryDataAvailable(req.h, nullptr); });
      if (!available) return stepFailed(available.error());
      if (*available == 0) break;
      const DWORD want = std::min<DWORD>(*available, static_cast<DWORD>(p.buffer.size()));
      auto got = runStep(req.h, p, deadline,
                         [&] { return ::WinHttpReadData(req.h, p.buffer.data(), want, nullptr); });
      if (!got) return stepFailed(got.error());
      if (*got == 0) break;
      response.bodyBytes += *got;
      const std::string_view piece(p.buffer.data(), *got);
      if (toFile) {
        RETURN_IF_ERROR(sink->write(piece));
      } else if (prefixBytes > 0) {
        response.body.append(piece.substr(0, static_cast<std::size_t>(prefixBytes - response.body.size())));
        if (response.body.size() >= prefixBytes) break;  // the rest is never read
      } else if (!http_body::appendWithinCap(response.body, piece, cap)) {
        return overLimit();
      }
    }
    if (toFile) {
      sink->file.reset();
      response.sha256Hex = toHex(sink->hasher->finish());
    }
    return response;
  }

  // Per-request switches; the error is the failing call's code.
  std::expected<void, DWORD> configure(HINTERNET req, const ProxyParts& proxy, bool secure) {
    if (!proxy.user.empty()) {
      std::wstring user = proxy.user, password = proxy.password;
      ::WinHttpSetOption(req, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                         static_cast<DWORD>(user.size()));
      ::WinHttpSetOption(req, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                         static_cast<DWORD>(password.size()));
    }
    if (secure && !options_.verifyTls) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      if (!::WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
        return std::unexpected(::GetLastError());
      }
    }
    DWORD disabled = 0;
    if (!options_.cookies) disabled |= WINHTTP_DISABLE_COOKIES;
    if (!options_.followRedirects) disabled |= WINHTTP_DISABLE_REDIRECTS;
    if (disabled != 0 &&
        !::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
      return std::unexpected(::GetLastError());
    }
    if (!options_.followRedirects) {
      // Stated twice: some WinHTTP versions honour only the policy.
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    }
    // The documented default, stated so that both builds stop at the same
    // count; some WinHTTP versions do not know the option.
    DWORD redirects = 10;
    ::WinHttpSetOption(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                       sizeof redirects);
    return {};
  }

  // One asynchronous session per proxy ("" is direct), opened on first use and kept for
  // the client's life: a session holds the reusable connections and the
  // cookies, and a proxy set on the session (not per request) works on every
  // WinHTTP version. No agent name: WinHTTP then sends no User-Agent, and
  // the system's Internet settings are never consulted.
  HINTERNET sessionFor(const std::wstring& proxy) {
    std::lock_guard lock(sessionsMutex_);
    std::unique_ptr<Internet>& slot = sessions_[proxy];
    if (!slot || !*slot) {
      slot = std::make_unique<Internet>(::WinHttpOpen(
          nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
          proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS,
          WINHTTP_FLAG_ASYNC));
    }
    return slot->h;
  }

  HttpClientOptions options_;
  std::mutex sessionsMutex_;
  std::map<std::wstring, std::unique_ptr<Internet>> sessions_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
  return std::make_unique<WinHttpClient>(options);
}

}  // namespace kovo::platform
