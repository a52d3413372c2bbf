// The agent against a portal that misbehaves: every case must end in a
// clear error or a dropped answer within the portal client's 30-second
// limit, without the agent's memory following the portal's size, and the
// next check-in, with the same configuration, must work.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "agent_fixture.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "hostile_portal.h"
#include "platform/crypto.h"
#include "platform/fs.h"

extern char** environ;

namespace kovo::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct MeasuredRun {
  int exitStatus = -1;
  std::string output, errorOutput;
  milliseconds took{0};
  std::uint64_t peakBytes = 0;  // the process's peak resident set
};

// Runs a program with its output in files and takes its peak resident set
// from the kernel's accounting when it is reaped.
MeasuredRun measuredRun(const std::vector<std::string>& command, milliseconds timeout) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  MeasuredRun run;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << command[0];
    return run;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) != pid) {
    if (Clock::now() - start > timeout) {
      ADD_FAILURE() << command[0] << " ran past " << timeout.count() << " ms";
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  run.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.output = platform::readFile(out).value_or("");
  run.errorOutput = platform::readFile(err).value_or("");
  return run;
}

// A whole answer with its length.
std::function<void(RawAnswer&)> answerWith(std::string body,
                                           std::string contentType = "application/json",
                                           std::string status = "200 OK") {
  return [=](RawAnswer& r) {
    r.send("HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body);
  };
}

// 100 MB of answer as fast as the agent takes it, announced or chunked.
std::function<void(RawAnswer&)> flood(bool announced) {
  return [announced](RawAnswer& r) {
    constexpr std::size_t kTotal = 100'000'000, kPiece = 64 * 1024;
    const std::string piece(kPiece, ' ');
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    head += announced ? "Content-Length: " + std::to_string(kTotal) + "\r\n\r\n"
                      : "Transfer-Encoding: chunked\r\n\r\n";
    if (!r.send(head)) return;
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", kPiece);
    const std::string chunk = size + piece + "\r\n";
    for (std::size_t sent = 0; sent < kTotal; sent += kPiece) {
      if (!r.send(announced ? piece : chunk)) return;
    }
  };
}

class HostilePortalTest : public AgentTest {
 protected:
  // The hostile portal in front of the development portal, and an agent
  // enrolled through it.
  void startHostile(bool tls = false) {
    if (tls) {
      const auto files = devportal::ensureTlsFiles(tlsState_.path());
      ASSERT_TRUE(files.has_value()) << files.error().message();
      good_ = devportal::PemIdentity{platform::readFile(files->serverCert.string()).value_or(""),
                                     platform::readFile(files->serverKey.string()).value_or("")};
      trust_.emplace("SSL_CERT_FILE", files->caCert.string());
      if (kind().wine) {
        const std::string helper = platform::joinPath(
            {std::filesystem::path(kind().executable).parent_path().string(), "kovo_trust_ca.exe"});
        const auto r = runExecutable(helper, {agentPath(files->caCert.string())}, seconds(60));
        ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
      }
    }
    hostile_.emplace(portal_->baseUrl(), tls ? std::optional(good_) : std::nullopt);
    const auto r =
        agent({"enroll", "--token", portal_->createToken(), "--server", hostile_->baseUrl()});
    ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
    key_ = portal_->latestAgentKey();
    enrolledConfig_ = configText();
    ASSERT_NE(enrolledConfig_.find(hostile_->baseUrl()), std::string::npos) << enrolledConfig_;
  }

  MeasuredRun once(milliseconds timeout = milliseconds(120'000)) {
    ScopedEnv quiet("WINEDEBUG", "-all");
    if (kind().wine) return measuredRun({"wine", kind().executable, "once"}, timeout);
    return measuredRun({kind().executable, "once"}, timeout);
  }

  // A run that meets the misbehaviour: it fails with the error given.
  MeasuredRun expectFailedCheckin(std::string_view cause) {
    const MeasuredRun r = once();
    EXPECT_EQ(r.exitStatus, 1) << r.output << r.errorOutput;
    EXPECT_NE(r.errorOutput.find("check-in failed: "), std::string::npos) << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(cause), std::string::npos) << r.errorOutput;
    return r;
  }

  // The same configuration against a portal that behaves again: the
  // check-in arrives, and the misbehaviour changed nothing that was saved.
  MeasuredRun expectNextCheckinWorks() {
    hostile_->behave();
    if (good_.certPem.size() > 0) hostile_->useIdentity(good_);
    const std::size_t before = portal_->checkins(key_).size();
    const MeasuredRun r = once();
    EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
    EXPECT_NE(r.output.find("check-in ok"), std::string::npos) << r.output << r.errorOutput;
    EXPECT_EQ(portal_->checkins(key_).size(), before + 1);
    EXPECT_EQ(configText(), enrolledConfig_);
    return r;
  }

  std::string signingKey() const {
    return memberString(parseJson(enrolledConfig_).value_or(json::object()), "command_signing_key")
        .value_or("");
  }

  TempDir tlsState_;
  devportal::PemIdentity good_;
  std::optional<ScopedEnv> trust_;
  std::optional<HostilePortal> hostile_;
  std::string key_, enrolledConfig_;
};

TEST_P(HostilePortalTest, AnAnswerDrippedAtOneBytePerSecondEndsAtTheThirtySecondLimit) {
  startHostile();
  std::atomic<std::int64_t> heldMs{-1};
  const std::string body =
      json{{"success", true}, {"data", {{"checkin_interval", 60}, {"commands", json::array()}}}}
          .dump();
  hostile_->misbehave({.checkinAnswer = [&](RawAnswer& r) {
    const auto start = Clock::now();
    // A valid answer, padded to take an hour at this pace.
    const std::string padded = body + std::string(3600 - body.size(), ' ');
    if (r.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(padded.size()) + "\r\n\r\n")) {
      r.drip(padded, milliseconds(1000));
    }
    // The drip notices the agent gone at its next byte or the one after.
    heldMs = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  }});
  expectFailedCheckin("Post \"" + hostile_->baseUrl() + "/msp/api/msp-agent.php?action=checkin");
  for (int i = 0; i < 100 && heldMs.load() < 0; ++i) std::this_thread::sleep_for(milliseconds(100));
  ASSERT_GE(heldMs.load(), 0) << "the answer never ended";
  EXPECT_GE(heldMs.load(), 25'000) << "the agent gave up before its limit";
  EXPECT_LE(heldMs.load(), 33'000) << "the agent held the request past its 30-second limit";
  expectNextCheckinWorks();
}

TEST_P(HostilePortalTest, AnswersPastTheCapFailWithoutBeingHeld) {
  startHostile();
  const MeasuredRun normal = expectNextCheckinWorks();
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "100 MB announced" : "100 MB chunked");
    hostile_->misbehave({.checkinAnswer = flood(announced)});
    const MeasuredRun r = expectFailedCheckin("response body exceeds the limit of 16777216 bytes");
    EXPECT_LT(r.took, normal.took + seconds(20)) << "the cap, not the time limit, must end it";
    // Holding the answer would cost 100 MB; the cap allows 16 MiB. A
    // sanitizer's shadow memory and quarantine multiply what the agent
    // touches, so only plain builds are held to the figure.
#ifndef KOVO_SANITIZED_BUILD
    EXPECT_LT(r.peakBytes, normal.peakBytes + 48 * kMiB)
        << r.peakBytes / kMiB << " MiB at the peak, " << normal.peakBytes / kMiB
        << " MiB for a normal check-in";
#endif
    std::printf("%s: %s, %lld ms, peak %llu MiB (a normal check-in: %lld ms, %llu MiB)\n",
                kind().name.c_str(), announced ? "100 MB announced" : "100 MB chunked",
                static_cast<long long>(r.took.count()),
                static_cast<unsigned long long>(r.peakBytes / kMiB),
                static_cast<long long>(normal.took.count()),
                static_cast<unsigned long long>(normal.peakBytes / kMiB));
    expectNextCheckinWorks();
  }
}

TEST_P(HostilePortalTest, GarbledAnswersAreDroppedWithoutEffect) {
  startHostile();
  const std::string ok =
      R"({"success":true,"data":{"checkin_interval":30,"command_signing_key":"rotated",)";
  struct Case {
    std::string name, body, contentType;
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8 in strings",
       ok + "\"commands\":[{\"id\":77,\"type\":\"run_\xc3\x28script\",\"payload\":\"\xff\xfe\","
            "\"sig\":\"\"}]}}",
       "application/json"},
      {"nested 100,000 deep",
       ok + "\"commands\":[" + std::string(100'000, '[') + std::string(100'000, ']') + "]}}",
       "application/json"},
      {"an HTML page",
       "<!DOCTYPE html>\n<html><head><title>Portal</title></head><body><p>Down for "
       "maintenance</p></body></html>",
       "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostile_->misbehave(
        {.checkinAnswer = answerWith(c.body, c.contentType), .answerResults = true});
    // Read as an unsuccessful envelope: nothing of it is taken, the signing
    // key included (the saved configuration is compared below).
    expectFailedCheckin("checkin failed: HTTP 200 OK");
    EXPECT_EQ(hostile_->resultsAnswered(), 0);
    expectNextCheckinWorks();
  }
}

TEST_P(HostilePortalTest, NumbersOutOfRangeReadAsTheirFallbacks) {
  startHostile();
  const std::string key = signingKey();
  ASSERT_FALSE(key.empty());
  const std::int64_t configured =
      memberInt(parseJson(enrolledConfig_).value(), "checkin_interval").value();
  // Each command is signed over the id as the portal wrote it.
  const auto command = [&](const std::string& id) {
    const std::string type = "hostile_probe";
    const std::string sig = toHex(platform::crypto::hmacSha256(key, id + "." + type + "."));
    return "{\"id\":" + id + ",\"type\":\"" + type + "\",\"payload\":\"\",\"sig\":\"" + sig + "\"}";
  };
  for (const std::string interval : {"1e30", "-1", "9223372036854775808"}) {
    SCOPED_TRACE("checkin_interval " + interval);
    const std::string body = R"({"success":true,"data":{"checkin_interval":)" + interval +
                             R"(,"commands":[)" + command("1e30") + "," + command("-1") + "," +
                             command("9223372036854775808") + "]}}";
    hostile_->misbehave({.checkinAnswer = answerWith(body), .answerResults = true});
    const int before = hostile_->resultsAnswered();
    const MeasuredRun r = once();
    ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
    // No usable interval: the configured one stands.
    EXPECT_NE(r.output.find("check-in ok (server interval " + std::to_string(configured) +
                            "s, 3 command(s))"),
              std::string::npos)
        << r.output;
    // Ids that are no 64-bit integer read as 0, which matches no signature
    // (and the second one is a repeat); -1 is an id like any other.
    const auto results = hostile_->results();
    ASSERT_EQ(hostile_->resultsAnswered() - before, 2);
    std::map<std::int64_t, json> byId;
    for (std::size_t i = results.size() - 2; i < results.size(); ++i) {
      const json doc = parseJson(results[i]).value_or(json::object());
      byId[memberInt(doc, "command_id").value_or(42)] = doc;
    }
    ASSERT_EQ(byId.size(), 2u) << results.back();
    EXPECT_EQ(byId[0].value("result", ""), "command signature verification failed");
    EXPECT_EQ(byId[0].value("status", ""), "failed");
    EXPECT_EQ(byId[-1].value("result", ""), "unknown command type \"hostile_probe\"");
  }
  expectNextCheckinWorks();
}

TEST_P(HostilePortalTest, HundredThousandCommandsInOneAnswerAreTakenAHundredAtATime) {
  startHostile();
  const MeasuredRun normal = expectNextCheckinWorks();
  std::string body = R"({"success":true,"data":{"checkin_interval":60,"commands":[)";
  constexpr int kCommands = 100'000;
  for (int i = 1; i <= kCommands; ++i) {
    if (i > 1) body += ',';
    body += R"({"id":)" + std::to_string(i) +
            R"(,"type":"run_script","payload":"{\"script\":\"echo\"}","sig":""})";
  }
  body += "]}}";
  hostile_->misbehave({.checkinAnswer = answerWith(body), .answerResults = true});
  const MeasuredRun r = once();
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
  std::printf(
      "%s: %zu-byte answer of %d commands: %d results in %lld ms, peak %llu MiB (a normal "
      "check-in: %lld ms, %llu MiB)\n",
      kind().name.c_str(), body.size(), kCommands, hostile_->resultsAnswered(),
      static_cast<long long>(r.took.count()), static_cast<unsigned long long>(r.peakBytes / kMiB),
      static_cast<long long>(normal.took.count()),
      static_cast<unsigned long long>(normal.peakBytes / kMiB));
  // Every command taken is rejected and reported; the rest wait for the
  // portal's next answer.
  EXPECT_EQ(hostile_->resultsAnswered(), 100);
  for (const std::string& result : hostile_->results()) {
    EXPECT_NE(result.find(R"("status":"failed")"), std::string::npos) << result;
    EXPECT_NE(result.find("unsigned command rejected"), std::string::npos) << result;
  }
  EXPECT_NE(
      r.errorOutput.find("99900 command(s) past the first 100 of this batch left for the next one"),
      std::string::npos)
      << r.errorOutput;
  EXPECT_LT(r.took, normal.took + seconds(20));
  expectNextCheckinWorks();
}

TEST_P(HostilePortalTest, RefusedCertificatesEndTheCheckinBeforeAnyRequest) {
  startHostile(/*tls=*/true);
  struct Case {
    devportal::RefusedCertificate kind;
    std::string cause;  // OpenSSL's words; wine's WinHTTP names none of the three
  };
  const Case cases[] = {
      {devportal::RefusedCertificate::kExpired, "certificate has expired"},
      {devportal::RefusedCertificate::kOtherHost,
       "no alternative certificate subject name matches"},
      {devportal::RefusedCertificate::kSelfSigned, "self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const auto identity = devportal::makeRefusedIdentity(tlsState_.path(), c.kind);
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    hostile_->useIdentity(*identity);
    const int checkins = hostile_->checkinsSeen();
    const MeasuredRun r = expectFailedCheckin("Post \"" + hostile_->baseUrl() +
                                              "/msp/api/msp-agent.php?action=checkin");
    EXPECT_NE(r.errorOutput.find(kind().wine ? "The secure channel failed" : c.cause),
              std::string::npos)
        << r.errorOutput;
    EXPECT_EQ(hostile_->checkinsSeen(), checkins)
        << "the check-in went through a refused certificate";
    expectNextCheckinWorks();
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, HostilePortalTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
