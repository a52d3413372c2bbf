#include <gtest/gtest.h>

#include "core/flags.h"
#include "core/program.h"

namespace kovo::core {
namespace {

using Kind = FlagParse::Kind;

TEST(FlagsTest, OneOrTwoDashesWithEqualsOrNextArgument) {
  const std::vector<FlagSpec> specs = {{"server", "s"}, {"token", "t"}};
  const std::vector<std::vector<std::string>> forms = {
      {"--token", "kov_1", "--server", "https://x"}, {"-token=kov_1", "-server=https://x"},
      {"--token=kov_1", "-server", "https://x"},     {"-token", "kov_1", "--server=https://x", "extra", "-bogus"}};
  for (const auto& args : forms) {
    const FlagParse p = parseFlags("enroll", specs, args);
    EXPECT_EQ(p.kind, Kind::kOk) << p.diagnostic;
    EXPECT_EQ(p.values.at("token"), "kov_1");
    EXPECT_EQ(p.values.at("server"), "https://x");
  }
  EXPECT_EQ(parseFlags("enroll", specs, {"--token="}).values.at("token"), "");
  EXPECT_EQ(parseFlags("enroll", specs, {}).values.at("server"), "");
}

TEST(FlagsTest, ErrorsAndHelp) {
  const std::vector<FlagSpec> specs = {{"token", "enrollment token (kov_...)"}};
  const FlagParse unknown = parseFlags("enroll", specs, {"--bogus", "x"});
  EXPECT_EQ(unknown.kind, Kind::kError);
  EXPECT_TRUE(unknown.diagnostic.starts_with("flag provided but not defined: -bogus\n"));
  EXPECT_NE(unknown.diagnostic.find("enrollment token (kov_...)"), std::string::npos);
  EXPECT_EQ(parseFlags("enroll", specs, {"--token"}).kind, Kind::kError);
  EXPECT_EQ(parseFlags("enroll", specs, {"---token", "x"}).kind, Kind::kError);
  EXPECT_EQ(parseFlags("enroll", specs, {"-h"}).kind, Kind::kHelp);
  EXPECT_EQ(parseFlags("enroll", specs, {"--help"}).kind, Kind::kHelp);
}

TEST(LoopTimingTest, IntervalFloorAndBaseTick) {
  const LoopTiming t;
  const std::pair<std::int64_t, std::pair<std::int64_t, std::int64_t>> cases[] = {
      {10, {60, 15}}, {15, {15, 15}}, {600, {600, 15}}, {5, {60, 15}}, {0, {60, 15}}, {-3, {60, 15}},
      {INT64_MAX, {366LL * 24 * 3600, 15}}};
  for (const auto& [configured, want] : cases) {
    const auto interval = t.interval(configured);
    EXPECT_EQ(interval, std::chrono::seconds(want.first)) << configured;
    EXPECT_EQ(t.baseTick(interval), std::chrono::seconds(want.second)) << configured;
  }
}

}  // namespace
}  // namespace kovo::core
