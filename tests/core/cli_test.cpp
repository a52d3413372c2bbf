#include "core/cli.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fake_tools.h"
#include "platform/process.h"

namespace kovo::core {
namespace {

TEST(UsageTest, NineLinesWithTheRightColumnAfterFortyFourCharacters) {
  const std::string text = usageText();
  ASSERT_TRUE(text.ends_with("\n"));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "kovo-rmm-agent \xe2\x80\x94 Kovolan RMM monitoring agent");
  EXPECT_EQ(lines[1], "");
  const std::pair<std::string, std::string> columns[] = {
      {"enroll --token <kov_...> --server <url>", "enroll this machine"},
      {"install [--token .. --server ..]", "install + start as a service"},
      {"uninstall", "stop + remove the service"},
      {"start | stop | status", "control the service"},
      {"run", "run the loop in the foreground"},
      {"once", "one check-in then exit (debug)"},
  };
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    const std::string& line = lines[i + 2];
    EXPECT_EQ(line.substr(0, 2), "  ");
    EXPECT_EQ(trimSpace(line.substr(2, 42)), columns[i].first);
    EXPECT_EQ(line[43], ' ') << line;
    EXPECT_NE(line[44], ' ') << line;
    EXPECT_EQ(line.substr(44), columns[i].second);
  }
  EXPECT_EQ(lines[8], "  probe | netscan | patchscan | swscan | backupscan   print a collector (debug)");
  EXPECT_EQ(kEnrollmentTokenPrefix.size(), 4u);
  EXPECT_TRUE(lines[2].find(std::string("<") + std::string(kEnrollmentTokenPrefix) + "...>") != std::string::npos);
}

// The real executable, natively or under wine.
TEST(AgentExecutableTest, UnknownArgumentsPrintUsageAndExitZero) {
  const std::string agent = kovo::testing::siblingExecutable("kovo-rmm-agent");
  const std::vector<std::vector<std::string>> argLists = {{"Status"}, {"RUN"}, {"help"}, {""}, {"-h"}};
  for (const auto& args : argLists) {
    const auto r = platform::runProcess({agent, args, std::nullopt, platform::OutputCapture::kSeparate,
                                         std::chrono::milliseconds(60000)});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->output, usageText()) << args[0];
    EXPECT_EQ(r->errorOutput, "");
    EXPECT_EQ(r->exitStatus, 0);
  }
}

}  // namespace
}  // namespace kovo::core
