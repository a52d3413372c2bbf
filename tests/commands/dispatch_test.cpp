#include "commands/dispatch.h"

#include <gtest/gtest.h>

namespace kovo::commands {
namespace {

using portal::Command;

constexpr std::string_view kKey = "sign-key-\xc3\xa9";

Command signedCommand(std::int64_t id, std::string type, std::string payload) {
  Command c{id, std::move(type), std::move(payload), ""};
  c.Sig = commandSignature(kKey, c);
  return c;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    config_.CommandSigningKey = std::string(kKey);
    direct_["echo_direct"] = [this](const CommandContext& ctx) {
      ran_.push_back("direct:" + std::to_string(ctx.command.ID));
      return Outcome{"direct output", 0, std::nullopt};
    };
    builtins_["fails_with_output"] = [](const CommandContext&) {
      return Outcome{"partial output", 5, Error("exit status 5")};
    };
    builtins_["fails_silently"] = [](const CommandContext&) { return Outcome{"", -1, Error("no service name")}; };
    builtins_["payload_object"] = withObjectPayload([this](const nlohmann::json& payload) {
      ran_.push_back("object:" + payload.dump());
      return Outcome{"ok", 0, std::nullopt};
    });
  }

  std::size_t process(const std::vector<Command>& batch) {
    return processCommands(config_, batch, seen_, CommandTables{direct_, builtins_},
                           [this](const CommandResult& r) { results_.push_back(r); });
  }

  portal::Config config_;
  CommandTable direct_, builtins_;
  SeenCommands seen_;
  std::vector<CommandResult> results_;
  std::vector<std::string> ran_;
};

TEST_F(DispatchTest, SignatureIsHmacSha256OverIdTypeAndPayload) {
  // Reference values computed independently (Python's hmac module).
  EXPECT_EQ(commandSignature(kKey, {42, "run_script", R"({"script":"echo hi","shell":"auto"})", ""}),
            "80d1b690b9ed1d87fbde5e3906bdec01b22cae02b0f6737d9607e4b19d56f12d");
  EXPECT_EQ(commandSignature("k", {7, "reboot", "", ""}),
            "52001eb8bc71cb3334927d2273a0ffedd2c694f502eb8bb614ade42c119dbb10");
}

TEST_F(DispatchTest, VerifiedCommandsRunAndReportDoneOrFailed) {
  process({signedCommand(1, "echo_direct", ""), signedCommand(2, "fails_with_output", "{}"),
           signedCommand(3, "fails_silently", "{}")});
  EXPECT_EQ(ran_, std::vector<std::string>{"direct:1"});
  ASSERT_EQ(results_.size(), 3u);
  EXPECT_EQ(results_[0].commandId, 1);
  EXPECT_EQ(results_[0].status, "done");
  EXPECT_EQ(results_[0].exitCode, 0);
  EXPECT_EQ(results_[0].result, "direct output");
  EXPECT_EQ(results_[1].status, "failed");
  EXPECT_EQ(results_[1].exitCode, 5);
  EXPECT_EQ(results_[1].result, "partial output");  // output wins over the error text
  EXPECT_EQ(results_[2].status, "failed");
  EXPECT_EQ(results_[2].result, "no service name");
}

TEST_F(DispatchTest, RejectedCommandsNeverRun) {
  Command upper = signedCommand(10, "echo_direct", "");
  for (char& c : upper.Sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Command shorter = signedCommand(11, "echo_direct", "");
  shorter.Sig.pop_back();
  Command reserialised = signedCommand(12, "payload_object", R"({"a":1,"b":2})");
  reserialised.Payload = R"({"b": 2, "a": 1})";
  Command unsignedCmd{13, "echo_direct", "", ""};
  Command otherType = signedCommand(14, "echo_direct", "");
  otherType.Type = "payload_object";
  process({upper, shorter, reserialised, unsignedCmd, otherType});
  EXPECT_TRUE(ran_.empty());
  ASSERT_EQ(results_.size(), 5u);
  for (std::size_t i = 0; i < results_.size(); ++i) {
    EXPECT_EQ(results_[i].status, "failed");
    EXPECT_EQ(results_[i].exitCode, -1);
    EXPECT_EQ(results_[i].result, i == 3 ? "unsigned command rejected (no signing key \u2014 agent will re-sync on "
                                           "next check-in)"
                                         : "command signature verification failed")
        << i;
  }
}

TEST_F(DispatchTest, WithoutASigningKeyEverythingIsRejectedAndStaysSeen) {
  config_.CommandSigningKey.clear();
  const Command c = signedCommand(20, "echo_direct", "");
  process({c});
  config_.CommandSigningKey = std::string(kKey);  // a later check-in delivers the key
  process({c});
  EXPECT_TRUE(ran_.empty());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].result.starts_with("unsigned command rejected"));
}

TEST_F(DispatchTest, EachIdRunsOnceWithinAndAcrossBatches) {
  const Command c = signedCommand(30, "echo_direct", "");
  process({c, c});
  process({c});
  EXPECT_EQ(ran_, std::vector<std::string>{"direct:30"});
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(DispatchTest, UnknownTypesAreQuotedAndFailed) {
  process({signedCommand(40, "Reboot", ""), signedCommand(41, "we\"ird\n", "")});
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[0].result, "unknown command type \"Reboot\"");
  EXPECT_EQ(results_[0].exitCode, -1);
  EXPECT_EQ(results_[0].status, "failed");
  EXPECT_EQ(results_[1].result, "unknown command type \"we\\\"ird\\n\"");
}

TEST_F(DispatchTest, ObjectPayloadsDecodeOrFailAsBadPayload) {
  process({signedCommand(50, "payload_object", R"({"x":[1]})"), signedCommand(51, "payload_object", "null"),
           signedCommand(52, "payload_object", "not json"), signedCommand(53, "payload_object", "[1]"),
           signedCommand(54, "payload_object", "")});
  EXPECT_EQ(ran_, (std::vector<std::string>{R"(object:{"x":[1]})", "object:{}"}));
  ASSERT_EQ(results_.size(), 5u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(results_[i].status, "failed");
    EXPECT_EQ(results_[i].exitCode, -1);
    EXPECT_TRUE(results_[i].result.starts_with("bad payload: ")) << results_[i].result;
  }
}

TEST(SignatureMatchTest, LengthAndEveryByteCount) {
  EXPECT_TRUE(signatureMatches("abc", "abc"));
  EXPECT_FALSE(signatureMatches("abc", "abd"));
  EXPECT_FALSE(signatureMatches("abc", "xbc"));
  EXPECT_FALSE(signatureMatches("abc", "ab"));
  EXPECT_FALSE(signatureMatches("", "a"));
}

TEST_F(DispatchTest, ABatchTakesAtMostTheCapAndLeavesTheRestForTheNextOne) {
  // Unsigned, so every one costs a result post and nothing runs.
  std::vector<Command> batch;
  for (std::int64_t id = 1; id <= 250; ++id) batch.push_back({id, "echo_direct", "", ""});
  const auto reportedIds = [&] {
    std::vector<std::int64_t> ids;
    for (const auto& r : results_) ids.push_back(r.commandId);
    results_.clear();
    return ids;
  };
  const auto range = [](std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  };
  ASSERT_EQ(kMaxCommandsPerBatch, 100u);
  // The portal offers every untaken command again; the ones already taken
  // do not count against the cap.
  EXPECT_EQ(process(batch), 150u);
  EXPECT_EQ(reportedIds(), range(1, 100));
  EXPECT_EQ(process(batch), 50u);
  EXPECT_EQ(reportedIds(), range(101, 200));
  EXPECT_EQ(process(batch), 0u);
  EXPECT_EQ(reportedIds(), range(201, 250));
  EXPECT_EQ(process(batch), 0u);
  EXPECT_EQ(reportedIds(), std::vector<std::int64_t>{});
  EXPECT_EQ(ran_, std::vector<std::string>{});
  EXPECT_EQ(seen_.size(), 250u);
}

}  // namespace
}  // namespace kovo::commands
