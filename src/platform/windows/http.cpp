#include "platform/http.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win::fromWide;
using win::toWide;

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
    ::WinHttpSetTimeouts(req.h, left, left, left, left);
    // Waiting for the response headers has a timeout of its own.
    DWORD headerWait = static_cast<DWORD>(left);
    ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                       sizeof headerWait);
    const std::string body = request.body.value_or("");
    const DWORD bodySize = static_cast<DWORD>(body.size());
    void* bodyData = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    if (!::WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyData, bodySize, bodySize,
                              0) ||
        !::WinHttpReceiveResponse(req.h, nullptr)) {
      return failed(::GetLastError());
    }

    HttpResponse response;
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
    if (toFile) RETURN_IF_ERROR(sink->open());
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      DWORD wait = static_cast<DWORD>(remaining());
      if (wait == 0) return failed(ERROR_WINHTTP_TIMEOUT);
      ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
      DWORD got = 0;
      if (!::WinHttpReadData(req.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        return failed(::GetLastError());
      }
      if (got == 0) break;
      response.bodyBytes += got;
      const std::string_view piece(buffer.data(), got);
      if (toFile) {
        RETURN_IF_ERROR(sink->write(piece));
      } else {
        response.body.append(piece);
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
    if (!options_.cookies) {
      DWORD feature = WINHTTP_DISABLE_COOKIES;
      if (!::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) {
        return std::unexpected(::GetLastError());
      }
    }
    // The documented default, stated so that both builds stop at the same
    // count; some WinHTTP versions do not know the option.
    DWORD redirects = 10;
    ::WinHttpSetOption(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                       sizeof redirects);
    return {};
  }

  // One session per proxy ("" is direct), opened on first use and kept for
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
          proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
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
