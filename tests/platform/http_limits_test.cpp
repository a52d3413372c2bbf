// The HTTP client against servers that misbehave: stalls and drips must end
// at the request's time limit, and bodies past the client's cap must fail
// without being held. The client must serve the next request as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fake_tools.h"
#include "loopback_server.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace kovo::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kLimit{1500};
// Time a request may take past its limit before the limit counts as broken:
// process scheduling, wine's own pace.
constexpr milliseconds kSlack{2500};
constexpr std::uint64_t kCap = 64 * 1024;

std::string head(std::string_view extra) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + std::string(extra) + "\r\n";
}

// Chunks of up to 16 KiB, then the last chunk.
std::string chunked(std::size_t bytes) {
  std::string out;
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 16 * 1024);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + std::string(n, 'c') + "\r\n";
    left -= n;
  }
  return out + "0\r\n\r\n";
}

TestResponse route(const TestRequest& req) {
  const std::string path = req.path();
  const auto number = [&](std::string_view prefix) {
    return std::stoull(path.substr(prefix.size()));
  };
  TestResponse res;
  if (path == "/echo") {
    res.body = "echo:" + req.body;
  } else if (path == "/stall-after-headers") {
    res.raw = [](RawReply& r) {
      r.send(head("Content-Length: 100\r\n")) && r.pause(milliseconds(60'000));
    };
  } else if (path == "/drip-headers") {
    res.raw = [](RawReply& r) {
      r.send("HTTP/1.1 200 OK\r\n") &&
          r.drip("X-Drip: " + std::string(10'000, 'd'), milliseconds(100));
    };
  } else if (path == "/drip-body") {
    res.raw = [](RawReply& r) {
      r.send(head("Content-Length: 10000\r\n")) &&
          r.drip(std::string(10'000, 'b'), milliseconds(100));
    };
  } else if (path == "/drip-chunks") {
    res.raw = [](RawReply& r) {
      if (!r.send(head("Transfer-Encoding: chunked\r\n"))) return;
      while (r.drip("1\r\nb\r\n", milliseconds(100))) {
      }
    };
  } else if (path.starts_with("/sized/")) {
    res.body = std::string(number("/sized/"), 's');
  } else if (path.starts_with("/missing/")) {
    res = {404, "Not Found", {}, std::string(number("/missing/"), 'm')};
  } else if (path.starts_with("/chunked/")) {
    res.raw = [n = number("/chunked/")](RawReply& r) {
      r.send(head("Transfer-Encoding: chunked\r\nConnection: close\r\n")) && r.send(chunked(n));
    };
  } else if (path.starts_with("/announce/")) {
    // The length says much, the server sends little and waits.
    res.raw = [length = path.substr(10)](RawReply& r) {
      r.send(head("Content-Length: " + length + "\r\n")) && r.send("{\"data\":") &&
          r.pause(milliseconds(60'000));
    };
  } else if (path == "/flood") {
    // 100 MB without a length, as fast as the client takes it.
    res.raw = [](RawReply& r) {
      if (!r.send(head("Transfer-Encoding: chunked\r\n"))) return;
      const std::string piece = chunked(64 * 1024);
      const std::string chunk = piece.substr(0, piece.size() - 5);  // without the last chunk
      for (int i = 0; i < 1600 && r.send(chunk); ++i) {
      }
    };
  } else {
    res = {404, "Not Found", {}, "not here"};
  }
  return res;
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  // The request fails, names its URL, ends within the limit, and the same
  // client then serves a well-behaved request.
  void expectEndsAtLimit(HttpClient& client, const std::string& target) {
    SCOPED_TRACE(target);
    const auto start = Clock::now();
    const auto r =
        client.send({"POST", target, {{"Content-Type", "application/json"}}, R"({"checkin":1})"});
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_FALSE(r.has_value()) << "status " << r->status << ", " << r->body.size()
                                << " body bytes";
    EXPECT_NE(r.error().message().find(target), std::string::npos) << r.error().message();
    EXPECT_LT(took, kLimit + kSlack) << r.error().message();
    EXPECT_GE(took, kLimit - milliseconds(100))
        << "something else than the limit ended it: " << r.error().message();
    expectNextRequestWorks(client);
  }

  void expectNextRequestWorks(HttpClient& client) {
    const auto next = client.send({"POST", server_.url("/echo"), {}, "next"});
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->body, "echo:next");
  }

  LoopbackServer server_{route};
};

TEST_F(HttpLimitsTest, StallsAndDripsEndAtTheTimeLimit) {
  auto client = makeHttpClient({.timeout = kLimit});
  {
    SilentListener silent;  // accepts and never answers
    expectEndsAtLimit(*client, silent.url("/msp/api/msp-agent.php?action=checkin"));
  }
  for (const std::string path :
       {"/stall-after-headers", "/drip-headers", "/drip-body", "/drip-chunks"}) {
    expectEndsAtLimit(*client, server_.url(path));
  }
}

struct CapCase {
  std::string path;
  std::uint64_t cap;
  std::optional<std::size_t> bodySize;  // absent: the cap error
};

TEST_F(HttpLimitsTest, BodyPastTheCapIsAnErrorNamingTheCap) {
  const std::vector<CapCase> cases = {
      {"/sized/65536", kCap, 65536},
      {"/sized/65537", kCap, std::nullopt},
      {"/chunked/65536", kCap, 65536},
      {"/chunked/65537", kCap, std::nullopt},
      {"/missing/65537", kCap, std::nullopt},  // any status
      {"/sized/300000", 0, 300000},            // no cap
      {"/announce/100000000", kCap, std::nullopt},
      {"/announce/99999999999999999999999", kCap, std::nullopt},
      {"/flood", kCap, std::nullopt},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    // A long limit: a capped body must fail long before it, on the bytes.
    auto client = makeHttpClient({.timeout = milliseconds(20'000), .maxBodyBytes = c.cap});
    const auto start = Clock::now();
    const auto r = client->send({"GET", server_.url(c.path)});
    const auto took = Clock::now() - start;
    if (c.bodySize) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->body.size(), *c.bodySize);
      EXPECT_EQ(r->bodyBytes, *c.bodySize);
    } else {
      ASSERT_FALSE(r.has_value()) << "status " << r->status << ", " << r->body.size()
                                  << " body bytes";
      EXPECT_NE(r.error().message().find(server_.url(c.path)), std::string::npos)
          << r.error().message();
      EXPECT_NE(r.error().message().find("response body exceeds the limit of 65536 bytes"),
                std::string::npos)
          << r.error().message();
      EXPECT_LT(took, milliseconds(8000)) << "the cap, not the time limit, must end it";
    }
    expectNextRequestWorks(*client);
  }
}

TEST_F(HttpLimitsTest, DownloadsToAFileAreNotCappedButTheirErrorBodiesAre) {
  kovo::testing::TempDir dir;
  auto client = makeHttpClient({.timeout = milliseconds(20'000), .maxBodyBytes = kCap});
  const std::string path = dir.file("big.bin");
  const auto big = client->download({"GET", server_.url("/sized/300000")}, path);
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->bodyBytes, 300000u);
  EXPECT_EQ(readFile(path).value_or("").size(), 300000u);

  const std::string other = dir.file("never.bin");
  for (const std::string target : {"/missing/65537", "/missing/65536"}) {
    const auto r = client->download({"GET", server_.url(target)}, other);
    if (target.ends_with("7")) {
      ASSERT_FALSE(r.has_value()) << r->status;
      EXPECT_NE(r.error().message().find("response body exceeds the limit of 65536 bytes"),
                std::string::npos)
          << r.error().message();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->status, 404);
      EXPECT_EQ(r->body.size(), 65536u);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(other)));
  }
}

}  // namespace
}  // namespace kovo::platform
