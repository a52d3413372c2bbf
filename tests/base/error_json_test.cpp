#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json_parse.h"

namespace kovo {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd number " + std::to_string(n));
  return n / 2;
}

Result<int> quarter(int n) {
  ASSIGN_OR_RETURN(const int h, half(n));
  ASSIGN_OR_RETURN(const int q, half(h));
  return q;
}

Status check(int n) {
  RETURN_IF_ERROR(quarter(n));
  return {};
}

TEST(ErrorTest, WrapPrefixesTheCause) {
  EXPECT_EQ(wrap("could not save config", Error("open /x: permission denied")).message(),
            "could not save config: open /x: permission denied");
}

TEST(ErrorTest, MacrosPropagateTheFirstError) {
  EXPECT_EQ(quarter(12).value(), 3);
  EXPECT_EQ(quarter(6).error().message(), "odd number 3");
  EXPECT_TRUE(check(8).has_value());
  EXPECT_EQ(check(7).error().message(), "odd number 7");
}

TEST(JsonParseTest, BadInputIsAnErrorWithTheReadersText) {
  for (const char* text : {"", "{", "{\"a\":}", "nul", "[1,]", "\"\xff\"", "{} extra"}) {
    const auto r = parseJson(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_FALSE(r.error().message().starts_with("[json.exception")) << r.error().message();
    EXPECT_NE(r.error().message().find("parse error"), std::string::npos) << r.error().message();
  }
}

TEST(JsonParseTest, WithoutEchoTheDiagnosticNeverQuotesTheText) {
  // Each breaks inside or right after the text that must not show.
  const char* cases[] = {
      R"({"agent_secret": "hunter2hunter2)",          // cut inside the string
      "{\"agent_secret\": \"hunter2\nhunter2\"}",     // a raw control character
      R"({"agent_secret": "hunter2hunter2\q"})",      // a bad escape
      "{\"agent_secret\": \"hunter2\xff\"}",         // not UTF-8
  };
  for (const char* text : cases) {
    const auto plain = parseJson(text);
    ASSERT_FALSE(plain.has_value()) << text;
    EXPECT_NE(plain.error().message().find("hunter2"), std::string::npos)
        << "the plain reader quotes: " << plain.error().message();
    const auto quiet = parseJsonWithoutEcho(text);
    ASSERT_FALSE(quiet.has_value()) << text;
    EXPECT_EQ(quiet.error().message().find("hunter"), std::string::npos) << quiet.error().message();
    EXPECT_TRUE(quiet.error().message().starts_with("parse error at line ")) << quiet.error().message();
  }
  EXPECT_EQ(parseJsonWithoutEcho(R"({"a":1})").value()["a"], 1);
}

TEST(JsonParseTest, DeepNestingDoesNotCrash) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto r = parseJson(deep);
  EXPECT_TRUE(r.has_value());
}

TEST(JsonParseTest, MembersReadLikeTypedFields) {
  const auto doc = parseJson(R"({"s":"x","i":-5,"u":9223372036854775807,"big":9223372036854775808,
                                 "f":1.5,"b":true,"n":null})")
                       .value();
  EXPECT_EQ(memberString(doc, "s").value(), "x");
  EXPECT_EQ(memberString(doc, "missing").value(), "");
  EXPECT_EQ(memberString(doc, "n").value(), "");
  EXPECT_EQ(memberInt(doc, "i").value(), -5);
  EXPECT_EQ(memberInt(doc, "u").value(), 9223372036854775807LL);
  EXPECT_EQ(memberInt(doc, "n").value(), 0);
  EXPECT_EQ(memberBool(doc, "b").value(), true);
  EXPECT_EQ(memberNumber(doc, "f").value(), 1.5);
  EXPECT_EQ(memberNumber(doc, "i").value(), -5.0);

  EXPECT_FALSE(memberInt(doc, "big").has_value());
  EXPECT_FALSE(memberInt(doc, "f").has_value());
  EXPECT_FALSE(memberInt(doc, "s").has_value());
  EXPECT_FALSE(memberBool(doc, "i").has_value());
  const auto wrongType = memberString(doc, "i");
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error().message(), "cannot read number into \"i\" (want string)");
}

}  // namespace
}  // namespace kovo
