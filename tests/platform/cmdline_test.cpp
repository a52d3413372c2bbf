#include "platform/cmdline.h"

#include <gtest/gtest.h>

namespace kovo::platform {
namespace {

TEST(WindowsQuotingTest, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},               // no blank: backslashes stay
      {R"(C:\my dir\)", R"("C:\my dir\\")"},       // doubled before the closing quote
      {R"(a\"b)", R"("a\\\"b")"},                   // backslash before a quote
      {R"(\\server\share)", R"(\\server\share)"},
      {"\"", R"("\"")"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(quoteWindowsArgument(arg), want) << arg;
}

TEST(WindowsQuotingTest, ParserRestoresTheArgumentList) {
  const std::vector<std::string> args = {
      "", "a b", "\t", "\"", "\\", "\\\\", "a\\", "a\\\\", "a b\\", "a b\\\\", "\\\"", "x\"y\"z",
      "\"quoted\"", "end\\\"", "trail \\\"\\\\", "-Command", "Get-Item 'C:\\Program Files\\'",
      "caf\xc3\xa9 \xe2\x82\xac"};
  const std::string line = joinWindowsCommandLine("C:\\Program Files\\tool.exe", args);
  std::vector<std::string> parsed = splitWindowsCommandLine(line);
  ASSERT_FALSE(parsed.empty());
  EXPECT_EQ(parsed.front(), "C:\\Program Files\\tool.exe");
  parsed.erase(parsed.begin());
  EXPECT_EQ(parsed, args);
}

TEST(WindowsQuotingTest, SplitterFollowsTheStandardParser) {
  EXPECT_EQ(splitWindowsCommandLine(R"(a "b c" d\\"e f"\\\"g "")"),
            (std::vector<std::string>{"a", "b c", "d\\e f\\\"g", ""}));
  EXPECT_EQ(splitWindowsCommandLine(R"("a""b")"), (std::vector<std::string>{"a\"b"}));
  EXPECT_TRUE(splitWindowsCommandLine("   ").empty());
}

}  // namespace
}  // namespace kovo::platform
