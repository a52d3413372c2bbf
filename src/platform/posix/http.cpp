#include "platform/http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/http_body.h"
#include "platform/posix/errors.h"
#include "platform/posix/openssl_details.h"

namespace kovo::platform {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Get", "Post": the operation as it leads an error text.
std::string operationName(std::string_view method) {
  std::string op = toLowerAscii(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

std::string_view trimCrlf(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

// What one transfer collects; the callbacks fill it.
struct Transfer {
  HttpResponse response;
  bool statusSeen = false;
  // Downloads: the file opens at the first byte of a 2xx body (or after an
  // empty 2xx body), so a failed request leaves no file behind.
  const std::string* path = nullptr;
  std::FILE* file = nullptr;
  std::unique_ptr<crypto::Hasher> hasher;
  std::string fileError;
  std::uint64_t maxBodyBytes = 0;  // for bodies kept in memory; 0: no cap
  bool headOnly = false;           // HEAD: a Content-Length announces nothing to read
  bool followRedirects = true;     // false: a 3xx is the last response, its body kept
  bool overLimit = false;
  std::uint64_t prefixBytes = 0;  // bodyPrefixBytes
  bool prefixDone = false;        // the body was cut there: the transfer stopped on purpose
  CURL* curl = nullptr;           // for the TLS facts, while the connection is live
  bool tlsDetails = false;

  ~Transfer() {
    if (file != nullptr) std::fclose(file);
  }

  bool success() const { return response.status >= 200 && response.status < 300; }
  bool bodyInMemory() const { return path == nullptr || !success(); }

  // curl reads a redirect's body itself and follows it; the cap applies to
  // the response whose body comes to us.
  bool followed() const {
    const int s = response.status;
    return followRedirects && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
           response.header("Location").has_value();
  }

  bool openFile() {
    file = std::fopen(path->c_str(), "wb");
    if (file == nullptr) {
      fileError = "open " + *path + ": " + posix::errnoText(errno);
      return false;
    }
    hasher = crypto::makeBackgroundHasher(crypto::Hash::kSha256);
    return true;
  }

  bool write(const char* data, std::size_t size) {
    response.bodyBytes += size;
    if (bodyInMemory() && prefixBytes > 0) {
      const std::size_t room = static_cast<std::size_t>(prefixBytes - response.body.size());
      response.body.append(data, std::min(size, room));
      if (response.body.size() < prefixBytes) return true;
      prefixDone = true;
      return false;
    }
    if (bodyInMemory()) {
      if (http_body::appendWithinCap(response.body, std::string_view(data, size), maxBodyBytes)) {
        return true;
      }
      overLimit = true;
      return false;
    }
    if (file == nullptr && !openFile()) return false;
    if (std::fwrite(data, 1, size, file) != size) {
      fileError = "write " + *path + ": " + posix::errnoText(errno);
      return false;
    }
    hasher->update(std::string_view(data, size));
    return true;
  }

  // False ends the transfer: the headers announce a body over the cap.
  bool header(std::string_view line) {
    line = trimCrlf(line);
    if (line.starts_with("HTTP/")) {
      // Every response of a redirect chain (and any 100 Continue) starts
      // afresh; only the last one is kept.
      response.headers.clear();
      response.tls.reset();
      const auto sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      response.statusText = std::string(rest);
      response.status = 0;
      for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') break;
        response.status = response.status * 10 + (c - '0');
      }
      statusSeen = true;
      return true;
    }
    if (line.empty()) {
      // The end of one response's headers.
      response.headersAt = std::chrono::steady_clock::now();
      if (tlsDetails) captureTls();
      if (response.status < 200 || headOnly || followed() || !bodyInMemory()) return true;
      overLimit = http_body::announcedOverCap(response.header("Content-Length"), maxBodyBytes);
      return !overLimit;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      response.headers.back().second.append(" ").append(trimSpace(line));
      return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trimSpace(line.substr(colon + 1))));
    return true;
  }

  void captureTls();
};

void Transfer::captureTls() {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr) return;
  if (info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) return;
  response.tls = posix::tlsDetailsOf(static_cast<const SSL*>(info->internals));
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Transfer*>(user)->header(std::string_view(data, size * count)) ? size * count
                                                                                    : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Transfer*>(user)->write(data, size * count) ? size * count : 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpClientOptions& options) : options_(options) {
    globalInit();
    share_ = curl_share_init();
    // One share per client: its connections, DNS answers, TLS sessions and
    // (when enabled) cookies are reused by every request the client makes,
    // from any thread.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (options_.cookies) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~CurlHttpClient() override { curl_share_cleanup(share_); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override {
    Transfer t;
    return perform(request, t);
  }

  Result<HttpResponse> download(const HttpRequest& request, const std::string& path) override {
    Transfer t;
    t.path = &path;
    auto r = perform(request, t);
    if (!r) return r;
    if (t.success()) {
      if (t.file == nullptr && !t.openFile()) return fail(t.fileError);
      const bool flushed = std::fflush(t.file) == 0;
      const int err = errno;
      std::fclose(t.file);
      t.file = nullptr;
      if (!flushed) return fail("write " + path + ": " + posix::errnoText(err));
      r->sha256Hex = toHex(t.hasher->finish());
    }
    return r;
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlHttpClient*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlHttpClient*>(user)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < kLocks ? i : 0;
  }

  Result<HttpResponse> perform(const HttpRequest& request, Transfer& t) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail(prefix(request) + ": out of memory");
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlList headers;
    t.maxBodyBytes = options_.maxBodyBytes;
    t.headOnly = request.method == "HEAD";
    t.followRedirects = options_.followRedirects;
    t.prefixBytes = t.path == nullptr ? options_.bodyPrefixBytes : 0;
    t.tlsDetails = options_.tlsDetails;
    t.curl = curl;
    configure(curl, request, t, headers, errorBuffer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.prefixDone)) {
      if (!t.fileError.empty()) return fail(t.fileError);
      if (t.overLimit) return fail(prefix(request) + ": " + bodyLimitText(options_.maxBodyBytes));
      std::string text = prefix(request) + ": " + curl_easy_strerror(code);
      if (errorBuffer[0] != '\0') text += " (" + std::string(trimCrlf(errorBuffer)) + ")";
      return fail(text);
    }
    if (!t.statusSeen) return fail(prefix(request) + ": no HTTP status line in the response");
    t.response.body.shrink_to_fit();
    return std::move(t.response);
  }

  void configure(CURL* curl, const HttpRequest& request, Transfer& t, CurlList& headers,
                 char* errorBuffer) {
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM tricks in a threaded program
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Reason phrases exist only in HTTP/1.x status lines.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    // curl would read the proxy variables itself with rules of its own; an
    // explicit value (empty: direct) keeps one rule set for both builds.
    std::optional<std::string> proxy;
    if (options_.environmentProxy)
      proxy = proxyForUrl(request.url, ProxyEnvironment::fromProcess());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");

    // The trust store may be pointed elsewhere the way Go and OpenSSL
    // programs allow on Linux (a private CA, the development portal's);
    // curl itself would ignore these variables.
    if (const auto file = getEnv("SSL_CERT_FILE"); file && !file->empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, file->c_str());
    if (const auto dir = getEnv("SSL_CERT_DIR"); dir && !dir->empty())
      curl_easy_setopt(curl, CURLOPT_CAPATH, dir->c_str());
    if (!options_.verifyTls) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (options_.basicAuth) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(curl, CURLOPT_USERNAME, options_.basicAuth->first.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.basicAuth->second.c_str());
    }
    if (options_.cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // engine on, no file

    // Like Go, POST, PUT and PATCH always send a length (0 without a body):
    // some servers refuse them otherwise.
    const std::string method = request.method.empty() ? "GET" : request.method;
    const bool sendsBody = request.body || method == "POST" || method == "PUT" || method == "PATCH";
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    if (method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      // POST stays curl's own so that 301/302/303 turn it into GET.
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool contentType = false;
    for (const auto& [name, value] : request.headers) {
      if (equalsIgnoreCaseAscii(name, "Content-Type")) contentType = true;
      // "Name;" is curl's way to send a header with an empty value.
      headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl adds these for bodies on its own; the request carries what the
    // caller gave and nothing more.
    if (sendsBody && !contentType) headers.add("Content-Type:");
    headers.add("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  }

  static std::string prefix(const HttpRequest& request) {
    return operationName(request.method.empty() ? "GET" : request.method) + " " +
           kovo::quoted(request.url);
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  HttpClientOptions options_;
  CURLSH* share_ = nullptr;
  std::mutex locks_[kLocks];
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

}  // namespace kovo::platform
