#include <gtest/gtest.h>

#include <vector>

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

TEST(JsonParseTest, NestingPastTheDepthLimitIsAnError) {
  const auto nest = [](int depth, std::string_view open, std::string_view close,
                       const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {nest(kMaxJsonDepth, "[", "]", ""), true},
      {nest(kMaxJsonDepth + 1, "[", "]", ""), false},
      {nest(kMaxJsonDepth, "{\"a\":", "}", "1"), true},
      {nest(kMaxJsonDepth + 1, "{\"a\":", "}", "1"), false},
      {nest(100000, "[", "]", ""), false},
      {nest(100000, "[", "", ""), false},  // never closed
      // Brackets inside strings, escaped quotes among them, are text.
      {nest(1, "[", "]",
            std::string("\"").append(1000, '[').append("\\\"").append(1000, '{').append("\"")),
       true},
      {nest(kMaxJsonDepth, "[", "]", "\"[[[\\\"{{{\""), true},
      // Siblings do not add up.
      {nest(1, "[", "]",
            nest(kMaxJsonDepth - 1, "[", "]", "") + "," + nest(kMaxJsonDepth - 1, "[", "]", "")),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " bytes)");
    const auto r = parseJson(c.text);
    if (c.parses) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "JSON nested deeper than 256 levels");
    }
  }
}

TEST(JsonParseTest, DocumentsOfMoreThanAMillionValuesAreRefused) {
  const auto numbers = [](std::size_t n, std::string_view item) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text + "]";
  };
  // The list and its elements: a million values.
  const auto fits = parseJson(numbers(kMaxJsonValues - 1, "0"));
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->size(), kMaxJsonValues - 1);
  // Commas inside strings are text.
  EXPECT_TRUE(parseJson(numbers(10, "\"" + std::string(200'000, ',') + "\"")).has_value());
  for (const std::string& text :
       {numbers(kMaxJsonValues, "0"), numbers(kMaxJsonValues / 2, "{}")}) {
    const auto r = parseJson(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "JSON document of more than 1000000 values");
  }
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
