#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/log.h"
#include "base/time_format.h"

namespace kovo {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(long long seconds, long long nanos = 0) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(TimeFormatTest, Rfc3339InUtc) {
  EXPECT_EQ(formatRfc3339Utc(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatRfc3339Utc(at(1797358684)), "2026-12-15T18:18:04Z");
  EXPECT_EQ(formatRfc3339Utc(at(951782400)), "2000-02-29T00:00:00Z");  // leap day
  EXPECT_EQ(formatRfc3339Utc(at(-1)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(formatRfc3339Utc(at(1797358684, 999'999'999)), "2026-12-15T18:18:04Z");  // truncated
}

TEST(TimeFormatTest, WholeSecondsCoverEveryYearACertificateCanName) {
  using namespace std::chrono;
  const auto on = [](int y, unsigned m, unsigned d, long long secs) {
    return sys_seconds(sys_days(year{y} / m / d)) + seconds(secs);
  };
  EXPECT_EQ(formatRfc3339Utc(on(9999, 12, 31, 86399)), "9999-12-31T23:59:59Z");
  EXPECT_EQ(formatRfc3339Utc(on(1950, 1, 1, 0)), "1950-01-01T00:00:00Z");
  EXPECT_EQ(formatRfc3339Utc(on(0, 1, 1, 3661)), "0000-01-01T01:01:01Z");
  EXPECT_EQ(formatRfc3339Utc(sys_seconds(seconds(1797358684))), "2026-12-15T18:18:04Z");
}

TEST(TimeFormatTest, FractionDropsTrailingZeros) {
  EXPECT_EQ(formatRfc3339NanoUtc(at(1797358684)), "2026-12-15T18:18:04Z");
  EXPECT_EQ(formatRfc3339NanoUtc(at(1797358684, 500'000'000)), "2026-12-15T18:18:04.5Z");
  EXPECT_EQ(formatRfc3339NanoUtc(at(1797358684, 120'000)), "2026-12-15T18:18:04.00012Z");
}

TEST(TimeFormatTest, LogTimestamp) {
  EXPECT_EQ(formatLogTimestamp(at(1797358684)), "2026/12/15 18:18:04");
  EXPECT_EQ(formatLogTimestamp(at(946684799)), "1999/12/31 23:59:59");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { setLogSink({}); }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, LinesCarryTheUtcPrefixAndOneLineFeed) {
  logLine("check-in ok");
  logLine("ends with newline\n");
  ASSERT_EQ(lines_.size(), 2u);
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} check-in ok\n)");
  EXPECT_TRUE(std::regex_match(lines_[0], shape)) << lines_[0];
  EXPECT_TRUE(lines_[1].ends_with(" ends with newline\n")) << lines_[1];
  EXPECT_EQ(lines_[1].find('\n'), lines_[1].size() - 1);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  threads.clear();
  ASSERT_EQ(lines_.size(), 800u);
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d line \d+\n)");
  for (const auto& l : lines_) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

}  // namespace
}  // namespace kovo
