#include "portal/client.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/json_writer.h"
#include "portal/command.h"
#include "portal/reports.h"

namespace kovo::portal {
namespace {

TEST(PortalUrlTest, FileActionAndKeyAsStored) {
  Config c;
  c.Server = "https://p.example";
  c.AgentKey = "ak+/ &x";
  EXPECT_EQ(portalUrl(c, "msp-agent.php", "checkin"),
            "https://p.example/msp/api/msp-agent.php?action=checkin&agent_key=ak+/ &x");
  EXPECT_EQ(portalUrl("https://p.example", "msp-agent.php", "enroll"),
            "https://p.example/msp/api/msp-agent.php?action=enroll");
  const auto req = portalRequest(c, "GET", "msp-agent-poll.php", "poll");
  EXPECT_EQ(req.headers, (platform::HttpHeaders{{"X-Agent-Secret", ""}}));  // no content type without a body
  const auto post = portalRequest(c, "POST", "msp-agent.php", "command_result", "{}");
  EXPECT_EQ(post.headers.back(), (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(EnvelopeTest, UnknownAndMistypedMembersAreIgnored) {
  const auto env = decodeEnvelope(R"({"success":true,"data":{"x":1},"error":{"message":"m"},"extra":[]})").value();
  EXPECT_TRUE(env.success);
  EXPECT_EQ(env.data["x"], 1);
  EXPECT_EQ(env.errorMessage, "m");
  const auto odd = decodeEnvelope(R"({"success":"yes","data":[1],"error":"boom"})").value();
  EXPECT_FALSE(odd.success);
  EXPECT_TRUE(odd.data.is_object());
  EXPECT_EQ(odd.errorMessage, "");
  EXPECT_FALSE(decodeEnvelope("<html>").has_value());
  EXPECT_FALSE(decodeEnvelope("[]").has_value());
}

TEST(CommandListTest, ReadsLenientlyKeepingEveryEntry) {
  const auto data = nlohmann::json::parse(
      R"({"commands":[{"id":5,"type":"reboot","payload":"","sig":"ab"},{"id":"6","type":7},null]})");
  const auto cmds = commandsFromJson(data);
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], (Command{5, "reboot", "", "ab"}));
  EXPECT_EQ(cmds[1], (Command{0, "", "", ""}));
  EXPECT_TRUE(commandsFromJson(nlohmann::json::parse(R"({"commands":{"id":1}})")).empty());
  EXPECT_TRUE(commandsFromJson(nlohmann::json::object()).empty());
}

TEST(CommandListTest, IdsOutOfRangeReadAsZeroAndLongListsAreCut) {
  const auto data = nlohmann::json::parse(
      R"({"commands":[{"id":1e30},{"id":9223372036854775808},{"id":18446744073709551616},)"
      R"({"id":-1},{"id":-9223372036854775808},{"id":9223372036854775807},{"id":2.0}]})");
  std::vector<std::int64_t> ids;
  for (const Command& c : commandsFromJson(data)) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 0, 0, -1, INT64_MIN, INT64_MAX, 0}));

  nlohmann::json many = {{"commands", nlohmann::json::array()}};
  for (std::size_t i = 0; i < kMaxCommandsPerAnswer + 5; ++i)
    many["commands"].push_back({{"id", i + 1}});
  const auto cut = commandsFromJson(many);
  ASSERT_EQ(cut.size(), kMaxCommandsPerAnswer);
  EXPECT_EQ(cut.back().ID, static_cast<std::int64_t>(kMaxCommandsPerAnswer));
}

TEST(EnvelopeTest, AnswersPastTheReadingBoundsAreRefused) {
  EXPECT_EQ(decodeEnvelope(R"({"success":true,"data":)" + std::string(300, '[') +
                           std::string(300, ']') + "}")
                .error()
                .message(),
            "JSON nested deeper than 256 levels");
}

TEST(CutTest, ResultsAt55000BytesAndBodiesAt200) {
  EXPECT_EQ(cutResult(std::string(55'000, 'x')), std::string(55'000, 'x'));
  EXPECT_EQ(cutResult(std::string(55'001, 'x')), std::string(55'000, 'x') + "\u2026");
  // A character cut in half is written as U+FFFD by the JSON writer.
  const std::string cut = cutResult(std::string(54'999, 'x') + "\xc3\xa9");
  EXPECT_EQ(cut.size(), 55'000u + 3);
  EXPECT_TRUE(toJson(cut).ends_with("x\\ufffd\u2026\""));
  EXPECT_EQ(cutBody(std::string(200, 'b')), std::string(200, 'b'));
  EXPECT_EQ(cutBody(std::string(300, 'b')), std::string(200, 'b') + "\u2026");
  EXPECT_EQ(trimTrailingSlashes("https://p.example///"), "https://p.example");
}

TEST(CutTest, QuotedBodiesStopBeforeCredentials) {
  const std::string notice = "<b>Notice</b>: undefined index<br>";
  const std::pair<std::string, std::string> cases[] = {
      {notice + R"({"success":true,"data":{"agent_key":"k1","agent_secret":"s3cr3t","command_signing_key":"h"}})",
       notice + R"({"success":true,"data":{"agent_key":"k1",")" + "\u2026"},
      {R"({"command_signing_key":"h", "agent_secret":"s3cr3t")", "{\"\u2026"},
      {std::string(250, 'x') + "agent_secret", std::string(200, 'x') + "\u2026"},
      {std::string(300, 'z'), std::string(200, 'z') + "\u2026"},  // nothing to hide: as cutBody
      {"<html>teapot</html>", "<html>teapot</html>"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(cutBodyBeforeCredentials(body), want) << body;
}

}  // namespace
}  // namespace kovo::portal
