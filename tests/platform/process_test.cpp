#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_tools.h"
#include "platform/env.h"

namespace kovo::platform {
namespace {

using kovo::testing::FakeTools;
using std::chrono::milliseconds;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_.install({"tool", "other"}); }

  ProcessResult run(ProcessSpec launch) {
    auto r = runProcess(launch);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : ProcessResult{};
  }

  FakeTools tools_;
};

TEST_F(ProcessTest, CapturesAsAskedAndReportsTheExitStatus) {
  tools_.rule({{"tool", "tool"}, {"stdout", "out|"}, {"stderr", "err|"}, {"stdout_repeat", 2},
               {"stderr_repeat", 2}, {"exit", 7}});
  const ProcessResult stdoutOnly = run({"tool", {}, std::nullopt, OutputCapture::kStdoutOnly});
  EXPECT_EQ(stdoutOnly.output, "out|out|");
  EXPECT_EQ(stdoutOnly.errorOutput, "");
  EXPECT_EQ(stdoutOnly.exitStatus, 7);
  EXPECT_FALSE(stdoutOnly.timedOut);
  EXPECT_EQ(describeExit(stdoutOnly), "exit status 7");

  const ProcessResult merged = run({"tool", {}, std::nullopt, OutputCapture::kMerged});
  EXPECT_EQ(merged.output, "out|err|out|err|");  // interleaved as written

  const ProcessResult separate = run({"tool", {}, std::nullopt, OutputCapture::kSeparate});
  EXPECT_EQ(separate.output, "out|out|");
  EXPECT_EQ(separate.errorOutput, "err|err|");
}

TEST_F(ProcessTest, MissingProgramIsAStartError) {
  const auto r = runProcess({"no-such-program-kovo", {}, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("no-such-program-kovo"), std::string::npos) << r.error().message();
  EXPECT_FALSE(findExecutable("no-such-program-kovo").has_value());
  EXPECT_TRUE(findExecutable("tool").has_value());
}

TEST_F(ProcessTest, ArgumentsArriveExactlyAsListed) {
  tools_.rule({{"tool", "tool"}});
  const std::vector<std::string> awkward = {
      "", "two words", "tab\there", "say \"hi\"", "trail\\", "trail space\\", "\\\\server\\share\\",
      "back\\\"quote", "\"", "-Command", "caf\xc3\xa9 \xe2\x82\xac", "a&b|c>d<e^f%PATH%"};
  run({"tool", awkward, std::nullopt});
  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "tool");
  EXPECT_EQ(calls[0].args, awkward);
}

TEST_F(ProcessTest, StandardInputIsGivenOrEmpty) {
  tools_.rule({{"tool", "tool"}});
  run({"tool", {"with"}, std::string("line 1\nline 2\n\xc3\xa9")});
  run({"tool", {"without"}, std::nullopt});
  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].stdinText, "line 1\nline 2\n\xc3\xa9");
  EXPECT_EQ(calls[1].stdinText, "");
}

TEST_F(ProcessTest, TimeLimitTerminatesAndKeepsOutputSoFar) {
  tools_.rule({{"tool", "tool"}, {"stdout", "before "}, {"delay_ms", 60000}, {"stdout_after", "after"}});
  const ProcessResult r = run({"tool", {}, std::nullopt, OutputCapture::kMerged, milliseconds(700)});
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "before ");
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_NE(describeExit(r), "exit status 0");
}

TEST_F(ProcessTest, FullPipesInBothDirectionsDoNotDeadlock) {
  // The tool echoes its input as it reads it: writing all of the input before
  // reading would block both sides once the pipes fill.
  tools_.rule({{"tool", "tool"}, {"echo_stdin", true}});
  std::string input;
  for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  const ProcessResult echoed = run({"tool", {}, input, OutputCapture::kStdoutOnly, milliseconds(120000)});
  EXPECT_FALSE(echoed.timedOut);
  EXPECT_EQ(echoed.output.size(), input.size());
  EXPECT_TRUE(echoed.output == input);

  // Both output streams well past a pipe's buffer, read separately.
  tools_.rule({{"tool", "other"}, {"stdout", std::string(1000, 'o')}, {"stderr", std::string(1000, 'e')},
               {"stdout_repeat", 2000}, {"stderr_repeat", 2000}});
  const ProcessResult both = run({"other", {}, std::nullopt, OutputCapture::kSeparate, milliseconds(120000)});
  EXPECT_FALSE(both.timedOut);
  EXPECT_EQ(both.output.size(), 2'000'000u);
  EXPECT_EQ(both.errorOutput.size(), 2'000'000u);
  EXPECT_EQ(both.exitStatus, 0);
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirOwnOutput) {
  tools_.rule({{"tool", "tool"}, {"echo_stdin", true}, {"delay_ms", 200}});
  std::vector<std::string> outputs(6);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      threads.emplace_back([&, i] {
        auto r = runProcess({"tool", {}, "run " + std::to_string(i), OutputCapture::kMerged, milliseconds(60000)});
        if (r) outputs[i] = r->output;
      });
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "run " + std::to_string(i));
}

TEST(OwnProcessTest, KnowsItsExecutableAndEnvironment) {
  const auto self = currentExecutablePath();
  ASSERT_TRUE(self.has_value());
  EXPECT_NE(self->find("kovo_platform_tests"), std::string::npos) << *self;

  kovo::testing::ScopedEnv set("KOVO_TEST_VALUE", "x \xc3\xa9");
  EXPECT_EQ(getEnv("KOVO_TEST_VALUE"), "x \xc3\xa9");
  {
    kovo::testing::ScopedEnv empty("KOVO_TEST_VALUE", "");
    EXPECT_EQ(getEnv("KOVO_TEST_VALUE"), "");
  }
  {
    kovo::testing::ScopedEnv unset("KOVO_TEST_VALUE", std::nullopt);
    EXPECT_EQ(getEnv("KOVO_TEST_VALUE"), std::nullopt);
  }
  EXPECT_EQ(getEnv("KOVO_TEST_VALUE"), "x \xc3\xa9");
}

}  // namespace
}  // namespace kovo::platform
