#include "core/embedded.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "fake_tools.h"
#include "platform/fs.h"

namespace kovo::core {
namespace {

std::string srv(std::string_view url) {
  return "srv_" + base64::encode(url, base64::Alphabet::kUrlSafe, base64::Padding::kRaw);
}

std::string trailer(std::string_view body) { return "KOVOENROLLv1" + std::string(body) + "KOVOENROLLEND"; }

TEST(TrailerTest, FindsTheLastTrailer) {
  const std::string first = trailer(R"({"token":"kov_first","server":"https://a.example/"})");
  const std::string second = trailer("\n  {\"token\":\"kov_second\",\"server\":\"https://b.example//\"}  \n");
  const auto e = parseTrailer("MZ...binary..." + first + "junk" + second + "trailing bytes");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->token, "kov_second");
  EXPECT_EQ(e->server, "https://b.example");
}

TEST(TrailerTest, BrokenTrailersAreNotFound) {
  const std::string bad[] = {
      "no markers at all", "KOVOENROLLv1{\"token\":\"kov_x\"}", trailer(R"({"server":"https://a"})"),
      trailer(R"({"token":""})"), trailer("not json"), trailer(R"({"token":5})"), trailer("[]"),
      "KOVOENROLLEND" + std::string("{\"token\":\"kov_x\"}") + "KOVOENROLLv1"};
  for (const auto& tail : bad) EXPECT_FALSE(parseTrailer(tail).has_value()) << tail;
  const auto tokenOnly = parseTrailer(trailer(R"({"token":"kov_only"})"));
  ASSERT_TRUE(tokenOnly.has_value());
  EXPECT_EQ(tokenOnly->server, "");
}

TEST(FileNameTest, TokenAndServerParts) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::string server;
  };
  const Case cases[] = {
      {"KovolanAgent__kov_abc123__" + srv("https://portal.example/") + ".exe", "kov_abc123", "https://portal.example"},
      {"KovolanAgent__kov_abc123__" + srv("https://portal.example") + ".EXE", "kov_abc123", ""},
      {"KovolanAgent__kov_abc123__" + srv("https://portal.example") + " (1).exe", "kov_abc123", ""},
      {"KovolanAgent__kov_abc123 (1).exe", "kov_abc123 (1)", ""},
      {"KovolanAgent__srv_aHR0cHM6Ly9h==__kov_t.exe", "kov_t", ""},   // padding does not decode
      {"KovolanAgent__srv_+/8__kov_t.exe", "kov_t", ""},              // standard alphabet does not decode
      {"kov_one__kov_two.exe", "kov_two", ""},                          // later parts win
      {"Kov_upper__KOV_x.exe", std::nullopt, ""},
      {"KovolanAgent.exe", std::nullopt, ""},
      {".exe", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto e = parseFileName(c.name);
    EXPECT_EQ(e.has_value(), c.token.has_value()) << c.name;
    if (e && c.token) {
      EXPECT_EQ(e->token, *c.token) << c.name;
      EXPECT_EQ(e->server, c.server) << c.name;
    }
  }
}

TEST(EmbeddedFileTest, TrailerOnlyCountsInTheLast64KiBThenTheNameIsTried) {
  kovo::testing::TempDir dir;
  const std::string near = dir.file("agent__kov_fromname.exe");
  ASSERT_TRUE(platform::writePrivateFileAtomic(
                  near, std::string(100'000, 'x') + trailer(R"({"token":"kov_fromtrailer"})") + std::string(1000, 'y'))
                  .has_value());
  EXPECT_EQ(embedFromTrailer(near)->token, "kov_fromtrailer");

  const std::string far = dir.file("agent__kov_fromname2.exe");
  ASSERT_TRUE(platform::writePrivateFileAtomic(far, trailer(R"({"token":"kov_fromtrailer"})") + std::string(70'000, 'y'))
                  .has_value());
  EXPECT_FALSE(embedFromTrailer(far).has_value());
  EXPECT_EQ(embedFromFilename(far)->token, "kov_fromname2");
  EXPECT_FALSE(embedFromTrailer(dir.file("missing.exe")).has_value());
}

}  // namespace
}  // namespace kovo::core
