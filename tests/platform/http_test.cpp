#include "platform/http.h"

#include <gtest/gtest.h>

#ifdef KOVO_TEST_HTTPS
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#endif

#include <asio.hpp>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/text.h"
#include "fake_tools.h"
#include "loopback_server.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kovo::platform {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

std::string fileContent() {
  std::string data;
  for (int i = 0; i < 300'000; ++i) data.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  return data;
}

TestResponse text(std::string body, int status = 200, std::string reason = "OK") {
  return {status, std::move(reason), {{"Content-Type", "text/plain"}}, std::move(body)};
}

TestResponse redirect(int status, std::string location) {
  return {status, "Redirect", {{"Location", std::move(location)}}, ""};
}

class HttpTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path) const { return server_.url(path); }

  TestRequest last() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  static HttpResponse ok(Result<HttpResponse> r) {
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : HttpResponse{};
  }

  TestResponse route(const TestRequest& req) {
    const std::string path = req.path();
    if (path == "/echo" || req.target.starts_with("http://kovo-proxied.invalid")) {
      std::lock_guard lock(mutex_);
      seen_ = req;
    }
    if (path == "/echo") {
      TestResponse res = text("echo:" + req.body);
      res.headers.emplace_back("X-Reply", "yes");
      return res;
    }
    if (path.starts_with("/status/")) {
      const std::string reasons[] = {"OK", "Not Found", "Service Unavailable", "Fine Indeed"};
      const int codes[] = {200, 404, 503, 299};
      const int code = std::stoi(path.substr(8));
      for (int i = 0; i < 4; ++i) {
        if (codes[i] == code) return text("status body", code, reasons[i]);
      }
    }
    if (path == "/slow") {
      std::this_thread::sleep_for(milliseconds(2000));
      return text("late");
    }
    if (path.starts_with("/hop/")) {
      const int left = std::stoi(path.substr(5));
      if (left == 0) return text("landed");
      return redirect(left % 2 == 0 ? 302 : 301, "/hop/" + std::to_string(left - 1));
    }
    if (path == "/see-other") return redirect(303, "/echo");
    if (path == "/cookie/set") {
      TestResponse res = text("set");
      res.headers.emplace_back("Set-Cookie", "kovo=chip; Path=/");
      return res;
    }
    if (path == "/cookie/get") return text(req.header("Cookie").value_or(""));
    if (path == "/file") return {200, "OK", {}, fileContent()};
    if (path == "/empty") return {200, "OK", {}, ""};
    if (path == "/port") return text(std::to_string(req.remotePort));
    if (req.target.starts_with("http://kovo-proxied.invalid")) return text("via proxy");
    return text("not here", 404, "Not Found");
  }

  std::mutex mutex_;
  TestRequest seen_;
  LoopbackServer server_{[this](const TestRequest& req) { return route(req); }};
};

struct SendCase {
  std::string method;
  std::optional<std::string> body;
  HttpHeaders headers;
  std::optional<std::string> contentType;  // as the server must see it
};

TEST_F(HttpTest, RequestsArriveAsGivenAndResponsesComeBackWhole) {
  const std::vector<SendCase> cases = {
      {"GET", std::nullopt, {{"X-Agent-Secret", "s3cret"}}, std::nullopt},
      {"POST", R"({"a":1})", {{"Content-Type", "application/json"}}, "application/json"},
      {"PUT", "raw bytes \x01\x02", {}, std::nullopt},
      {"DELETE", std::nullopt, {{"X-Empty", ""}}, std::nullopt},
      {"POST", std::nullopt, {}, std::nullopt},
  };
  auto client = makeHttpClient();
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.method + " " + kovo::quoted(c.body.value_or("(no body)")));
    const HttpResponse r = ok(client->send({c.method, url("/echo"), c.headers, c.body}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.statusText, "200 OK");
    EXPECT_EQ(r.body, "echo:" + c.body.value_or(""));
    EXPECT_EQ(r.bodyBytes, r.body.size());
    EXPECT_EQ(r.header("x-reply"), "yes");
    EXPECT_EQ(r.header("CONTENT-TYPE"), "text/plain");
    EXPECT_FALSE(r.header("X-Not-Sent").has_value());

    const TestRequest seen = last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    EXPECT_EQ(seen.header("Content-Type"), c.contentType);
    EXPECT_FALSE(seen.header("User-Agent").has_value()) << *seen.header("User-Agent");
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen.header(name), value) << name;
    if (c.method == "POST" || c.method == "PUT") {
      EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body.value_or("").size()));
    }
  }
}

TEST_F(HttpTest, AnyStatusIsAResponseWithItsReasonPhrase) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {503, "503 Service Unavailable"},
      {299, "299 Fine Indeed"}};  // the phrase is the server's, not a table's
  auto client = makeHttpClient();
  for (const auto& [status, text] : cases) {
    const HttpResponse r = ok(client->send({"GET", url("/status/" + std::to_string(status))}));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.statusText, text);
    EXPECT_EQ(r.body, "status body");
  }
}

TEST_F(HttpTest, ServerSlowerThanTheTimeLimitIsAnError) {
  auto client = makeHttpClient({.timeout = milliseconds(500)});
  const auto start = std::chrono::steady_clock::now();
  const auto r = client->send({"GET", url("/slow")});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value()) << "status " << r->status;
  EXPECT_NE(r.error().message().find(url("/slow")), std::string::npos) << r.error().message();
  EXPECT_LT(took, milliseconds(1800)) << "the limit, not the server, must end the request";
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTen) {
  auto client = makeHttpClient();
  const HttpResponse r = ok(client->send({"GET", url("/hop/10")}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "landed");
  EXPECT_FALSE(r.header("Location").has_value()) << "headers are the final response's";

  const auto tooMany = client->send({"GET", url("/hop/11")});
  EXPECT_TRUE(!tooMany.has_value() || tooMany->status != 200) << tooMany->body;

  // 303 turns the POST into a GET without body.
  if (pathListSeparator() == ';') {
    GTEST_SKIP() << "WinHTTP under wine does not follow a 303 after a POST with a body";
  }
  const HttpResponse seeOther = ok(client->send({"POST", url("/see-other"), {}, "payload"}));
  EXPECT_EQ(seeOther.status, 200);
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().body, "");
}

TEST_F(HttpTest, RedirectsAreAnsweredAsTheyAreWhenFollowingIsOff) {
  auto client = makeHttpClient({.followRedirects = false});
  const HttpResponse r = ok(client->send({"GET", url("/hop/2"), {{"X-Token", "t"}}}));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/hop/1");
  const HttpResponse seeOther = ok(client->send({"POST", url("/see-other"), {}, "payload"}));
  EXPECT_EQ(seeOther.status, 303);
  EXPECT_EQ(last().method, "") << "the redirect's target was asked";
}

TEST_F(HttpTest, BasicAuthenticationIsSentWithEveryRequest) {
  auto client = makeHttpClient({.basicAuth = std::pair<std::string, std::string>("agent", "p:w")});
  ok(client->send({"GET", url("/echo")}));
  EXPECT_EQ(last().header("Authorization"), "Basic " + base64::encode("agent:p:w"));

  auto anonymous = makeHttpClient();
  ok(anonymous->send({"GET", url("/echo")}));
  EXPECT_FALSE(last().header("Authorization").has_value());
}

TEST_F(HttpTest, CookiesAreKeptOnlyWhenEnabledAndOnlyByThatClient) {
  auto keeper = makeHttpClient({.cookies = true});
  auto other = makeHttpClient({.cookies = true});
  auto plain = makeHttpClient();
  ok(keeper->send({"GET", url("/cookie/set")}));
  ok(plain->send({"GET", url("/cookie/set")}));
  EXPECT_EQ(ok(keeper->send({"GET", url("/cookie/get")})).body, "kovo=chip");
  EXPECT_EQ(ok(other->send({"GET", url("/cookie/get")})).body, "");
  EXPECT_EQ(ok(plain->send({"GET", url("/cookie/get")})).body, "");
}

TEST_F(HttpTest, DownloadWritesTheBodyToTheFileWithItsDigest) {
  kovo::testing::TempDir dir;
  auto client = makeHttpClient();
  const std::string path = dir.file("payload.bin");
  ASSERT_TRUE(writePrivateFileAtomic(path, "old content that is longer than nothing"));
  const HttpResponse r = ok(client->download({"GET", url("/file")}, path));
  const std::string expected = fileContent();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.bodyBytes, expected.size());
  EXPECT_EQ(r.sha256Hex, toHex(crypto::sha256(expected)));
  const auto written = readFile(path);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(*written == expected) << "file of " << written->size() << " bytes differs";

  // An empty 2xx body still truncates the file.
  const HttpResponse empty = ok(client->download({"GET", url("/empty")}, path));
  EXPECT_EQ(empty.sha256Hex, toHex(crypto::sha256("")));
  EXPECT_EQ(readFile(path).value_or("?"), "");
}

TEST_F(HttpTest, DownloadOfAnErrorStatusWritesNothing) {
  kovo::testing::TempDir dir;
  auto client = makeHttpClient();
  const std::string path = dir.file("never.bin");
  const HttpResponse r = ok(client->download({"GET", url("/missing")}, path));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not here");
  EXPECT_EQ(r.sha256Hex, "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path)));

  const auto badFolder = client->download({"GET", url("/file")}, dir.file("no/such/folder/x"));
  ASSERT_FALSE(badFolder.has_value());
  EXPECT_NE(badFolder.error().message().find("x"), std::string::npos);
}

TEST_F(HttpTest, RefusedConnectionIsAnErrorNamingTheUrl) {
  const std::string target = url("/echo");
  server_.stop();  // nothing listens on the port any more
  auto client = makeHttpClient({.timeout = milliseconds(5000)});
  const auto r = client->send({"GET", target});
  ASSERT_FALSE(r.has_value()) << "status " << r->status;
  EXPECT_NE(r.error().message().find(target), std::string::npos) << r.error().message();
  EXPECT_GT(r.error().message().size(), target.size() + 12) << "the cause is missing";
}

TEST_F(HttpTest, ConnectionsAreReused) {
  auto client = makeHttpClient();
  const std::string first = ok(client->send({"GET", url("/port")})).body;
  ASSERT_FALSE(first.empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ok(client->send({"GET", url("/port")})).body, first) << "request " << i + 2;
  }
}

TEST_F(HttpTest, OneClientServesSeveralThreadsAtOnce) {
  auto client = makeHttpClient({.cookies = true});
  constexpr int kThreads = 6, kRequests = 15;
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRequests; ++i) {
          const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
          const auto r = client->send({"POST", url("/echo"), {}, body});
          if (!r || r->body != "echo:" + body) {
            std::lock_guard lock(failuresMutex);
            failures.push_back(r ? r->body : r.error().message());
          }
        }
      });
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
}

TEST_F(HttpTest, EnvironmentProxyCarriesTheRequestUnlessDisabled) {
  // Lower case first: on Windows both names are one variable.
  kovo::testing::ScopedEnv lower("http_proxy", std::nullopt);
  kovo::testing::ScopedEnv noProxyLower("no_proxy", std::nullopt);
  kovo::testing::ScopedEnv upper("HTTP_PROXY", "127.0.0.1:" + std::to_string(server_.port()));
  kovo::testing::ScopedEnv noProxy("NO_PROXY", "example.com");
  const std::string target = "http://kovo-proxied.invalid/path?q=1";

  const HttpResponse r = ok(makeHttpClient()->send({"GET", target}));
  EXPECT_EQ(r.body, "via proxy");
  const std::string seenTarget = last().target;  // WinHTTP writes the default port out
  EXPECT_TRUE(seenTarget == "http://kovo-proxied.invalid/path?q=1" ||
              seenTarget == "http://kovo-proxied.invalid:80/path?q=1")
      << seenTarget;
  EXPECT_EQ(last().header("Host"), "kovo-proxied.invalid");

  const auto direct = makeHttpClient({.timeout = milliseconds(5000), .environmentProxy = false})
                          ->send({"GET", target});
  EXPECT_FALSE(direct.has_value()) << "the .invalid name must not resolve";
}

struct ProxyCase {
  std::string url;
  ProxyEnvironment env;
  std::optional<std::string> proxy;
};

TEST(ProxyForUrlTest, DecisionTable) {
  const ProxyEnvironment both{"http://secure.proxy:8443", "http://plain.proxy:3128", ""};
  const auto withNoProxy = [&](std::string noProxy) {
    ProxyEnvironment e = both;
    e.noProxy = std::move(noProxy);
    return e;
  };
  const std::vector<ProxyCase> cases = {
      {"https://portal.example.com/msp/api", both, "http://secure.proxy:8443"},
      {"http://portal.example.com/", both, "http://plain.proxy:3128"},
      {"HTTPS://Portal.Example.COM", both, "http://secure.proxy:8443"},
      // No fallback from one scheme's variable to the other's.
      {"https://portal.example.com/", {"", "http://plain.proxy:3128", ""}, std::nullopt},
      {"http://portal.example.com/", {"http://secure.proxy:8443", "", ""}, std::nullopt},
      {"https://portal.example.com/", {"proxy.corp:3128", "", ""}, "http://proxy.corp:3128"},
      {"ftp://portal.example.com/", both, std::nullopt},
      {"not a url", both, std::nullopt},
      // Loopback is never proxied.
      {"http://localhost:8080/", both, std::nullopt},
      {"http://127.0.0.1:8080/", both, std::nullopt},
      {"http://127.8.9.10/", both, std::nullopt},
      {"https://[::1]:9443/", both, std::nullopt},
      {"http://128.0.0.1/", both, "http://plain.proxy:3128"},
      // NO_PROXY entries.
      {"https://portal.example.com/", withNoProxy("*"), std::nullopt},
      {"https://portal.example.com/", withNoProxy("other.org, example.com"), std::nullopt},
      {"https://example.com/", withNoProxy("example.com"), std::nullopt},
      {"https://badexample.com/", withNoProxy("example.com"), "http://secure.proxy:8443"},
      {"https://portal.example.com/", withNoProxy(".example.com"), std::nullopt},
      {"https://example.com/", withNoProxy(".example.com"), "http://secure.proxy:8443"},
      {"https://portal.example.com/", withNoProxy("*.example.com"), std::nullopt},
      {"https://PORTAL.example.com/", withNoProxy(" Portal.Example.com "), std::nullopt},
      {"https://portal.example.com/", withNoProxy("portal.example.com:443"), std::nullopt},
      {"https://portal.example.com:8443/", withNoProxy("portal.example.com:443"),
       "http://secure.proxy:8443"},
      {"http://portal.example.com/", withNoProxy("portal.example.com:80"), std::nullopt},
      {"http://user:pw@portal.example.com/x", withNoProxy("portal.example.com"), std::nullopt},
      {"http://10.1.2.3/", withNoProxy("10.0.0.0/8"), std::nullopt},
      {"http://11.1.2.3/", withNoProxy("10.0.0.0/8"), "http://plain.proxy:3128"},
      {"http://192.168.1.5:8080/", withNoProxy("192.168.1.5"), std::nullopt},
      {"http://portal.example.com/", withNoProxy("other.org,,"), "http://plain.proxy:3128"},
  };
  for (const ProxyCase& c : cases) {
    EXPECT_EQ(proxyForUrl(c.url, c.env), c.proxy)
        << c.url << " with NO_PROXY " << kovo::quoted(c.env.noProxy);
  }
}

TEST(ProxyForUrlTest, EnvironmentTakesEitherCase) {
  using kovo::testing::ScopedEnv;
  const std::vector<std::string> names = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                          "http_proxy",  "NO_PROXY",    "no_proxy"};
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const std::string& n : names)
    cleared.push_back(std::make_unique<ScopedEnv>(n, std::nullopt));
  const ProxyEnvironment none = ProxyEnvironment::fromProcess();
  EXPECT_EQ(none.httpsProxy + none.httpProxy + none.noProxy, "");
  {
    ScopedEnv a("https_proxy", "http://lower:1"), b("http_proxy", "http://lower:2");
    ScopedEnv c("no_proxy", "lower.example");
    const ProxyEnvironment env = ProxyEnvironment::fromProcess();
    EXPECT_EQ(env.httpsProxy, "http://lower:1");
    EXPECT_EQ(env.httpProxy, "http://lower:2");
    EXPECT_EQ(env.noProxy, "lower.example");
  }
  // Windows has one variable whatever the case of its name.
  if (pathListSeparator() == ';') return;
  ScopedEnv a("HTTPS_PROXY", "http://upper:1"), b("https_proxy", "http://lower:1");
  ScopedEnv c("NO_PROXY", ""), d("no_proxy", "lower.example");
  const ProxyEnvironment env = ProxyEnvironment::fromProcess();
  EXPECT_EQ(env.httpsProxy, "http://upper:1");
  EXPECT_EQ(env.noProxy, "lower.example");  // an empty upper-case value counts as unset
}

#ifdef KOVO_TEST_HTTPS

// A throwaway self-signed certificate for 127.0.0.1.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();

  SelfSigned() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpsTest, SelfSignedCertificateFailsUnlessVerificationIsOff) {
  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  ASSERT_TRUE(server.is_valid());
  server.Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  server.set_keep_alive_timeout(1);  // idle connections must not hold up stop()
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(milliseconds(1));
  const std::string target = "https://127.0.0.1:" + std::to_string(port) + "/secure";

  const auto verified = makeHttpClient()->send({"GET", target});
  const auto trusting = makeHttpClient({.verifyTls = false})->send({"GET", target});
  server.stop();
  serving.join();

  ASSERT_FALSE(verified.has_value()) << "status " << verified->status;
  EXPECT_NE(verified.error().message().find("certificate"), std::string::npos)
      << verified.error().message();
  ASSERT_TRUE(trusting.has_value()) << trusting.error().message();
  EXPECT_EQ(trusting->status, 200);
  EXPECT_EQ(trusting->body, "secret");
}

#else

TEST(HttpsTest, SelfSignedCertificateFailsUnlessVerificationIsOff) {
  GTEST_SKIP() << "the HTTPS test server needs OpenSSL, which only the native build has";
}

#endif

}  // namespace
}  // namespace kovo::platform
