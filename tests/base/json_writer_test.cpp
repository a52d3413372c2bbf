#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace kovo {
namespace {

struct StringCase {
  const char* name;
  std::string input;
  std::string expected;  // the whole literal
  friend void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, Escapes) {
  std::string out;
  appendJsonString(out, GetParam().input);
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, JsonStringTest,
    ::testing::Values(
        StringCase{"plain", "hello", R"("hello")"},
        StringCase{"html", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        StringCase{"backslash", "C:\\Windows", R"("C:\\Windows")"},
        StringCase{"short_escapes", "a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        StringCase{"other_controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        StringCase{"del_kept", "\x7f", "\"\x7f\""},
        StringCase{"line_separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        StringCase{"valid_multibyte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        StringCase{"invalid_byte", "a\xffz", R"("a\ufffdz")"},
        StringCase{"truncated_sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
        StringCase{"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
        StringCase{"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"above_max", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        StringCase{"lone_continuation", "\x80x", R"("\ufffdx")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  double value;
  const char* expected;
};

TEST(JsonNumberTest, ShortestRoundTripWithoutExponentInPlainRange) {
  const NumberCase cases[] = {
      {75.31, "75.31"},
      {50.0, "50"},
      {0.5, "0.5"},
      {0.0, "0"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789012345678901234.0, "1.2345678901234569e+23"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatJsonNumber(c.value), c.expected) << c.expected;
    EXPECT_EQ(std::stod(formatJsonNumber(c.value)), c.value) << "must read back: " << c.expected;
  }
}

TEST(JsonNumberTest, NonFiniteIsNull) {
  EXPECT_EQ(formatJsonNumber(std::nan("")), "null");
  EXPECT_EQ(formatJsonNumber(std::numeric_limits<double>::infinity()), "null");
}

struct Disk {
  std::string mount;
  double freeGb = 0;
  void writeJson(JsonWriter& w) const {
    w.beginObject().field("mount", mount).field("free_gb", freeGb).endObject();
  }
};

// Declared key order differs from alphabetical on purpose.
struct Sample {
  std::string zName = "pc-01";
  std::int64_t count = -3;
  std::uint64_t bytes = 18446744073709551615ULL;
  bool ok = true;
  std::optional<std::vector<Disk>> disks;         // never filled: null
  std::optional<std::vector<std::string>> tags = std::vector<std::string>{};  // created empty
  std::map<std::string, int> byName = {{"b", 2}, {"B", 1}, {"a", 3}};
  std::optional<std::string> note;
  void writeJson(JsonWriter& w) const {
    w.beginObject()
        .field("z_name", zName)
        .field("count", count)
        .field("bytes", bytes)
        .field("ok", ok)
        .field("disks", disks)
        .field("tags", tags)
        .field("by_name", byName)
        .field("note", note)
        .endObject();
  }
};

TEST(JsonWriterTest, CompactRecordKeepsDeclaredOrderNullAndEmptyLists) {
  EXPECT_EQ(toJson(Sample{}),
            R"({"z_name":"pc-01","count":-3,"bytes":18446744073709551615,"ok":true,)"
            R"("disks":null,"tags":[],"by_name":{"B":1,"a":3,"b":2},"note":null})");
}

TEST(JsonWriterTest, IndentedFormUsesTwoSpacesAndNoTrailingNewline) {
  Sample s;
  s.disks = std::vector<Disk>{{"C:", 123.456}, {"D:", 50}};
  s.tags = std::vector<std::string>{"x"};
  s.byName.clear();
  s.note = "n";
  EXPECT_EQ(toJson(s, JsonWriter::Style::kIndented),
            "{\n"
            "  \"z_name\": \"pc-01\",\n"
            "  \"count\": -3,\n"
            "  \"bytes\": 18446744073709551615,\n"
            "  \"ok\": true,\n"
            "  \"disks\": [\n"
            "    {\n"
            "      \"mount\": \"C:\",\n"
            "      \"free_gb\": 123.456\n"
            "    },\n"
            "    {\n"
            "      \"mount\": \"D:\",\n"
            "      \"free_gb\": 50\n"
            "    }\n"
            "  ],\n"
            "  \"tags\": [\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"by_name\": {},\n"
            "  \"note\": \"n\"\n"
            "}");
}

TEST(JsonWriterTest, EmptyContainersAndScalarsAtTopLevel) {
  EXPECT_EQ(toJson(std::vector<int>{}, JsonWriter::Style::kIndented), "[]");
  EXPECT_EQ(toJson(std::map<std::string, int>{}, JsonWriter::Style::kIndented), "{}");
  EXPECT_EQ(toJson(std::string("<x>")), R"("\u003cx\u003e")");
  EXPECT_EQ(toJson(std::optional<int>{}), "null");
  EXPECT_EQ(toJson(false), "false");
  EXPECT_EQ(toJson("literal"), R"("literal")");  // not converted to bool
}

TEST(JsonWriterTest, ParsedDocumentsAreWrittenSortedWithTheSameRules) {
  const auto doc = nlohmann::json::parse(R"({"z":[1,-2,2.5,true,null],"a":{"y":"<&>","b":18446744073709551615}})");
  EXPECT_EQ(toJson(doc), R"({"a":{"b":18446744073709551615,"y":"\u003c\u0026\u003e"},"z":[1,-2,2.5,true,null]})");
}

TEST(JsonWriterTest, OutputParsesBackToTheSameValues) {
  Sample s;
  s.zName = "weird \xff name \u2028 <tag> \"q\" \\ \x01";
  s.disks = std::vector<Disk>{{"/", 0.1}};
  for (auto style : {JsonWriter::Style::kCompact, JsonWriter::Style::kIndented}) {
    const auto back = nlohmann::json::parse(toJson(s, style));
    EXPECT_EQ(back["z_name"], "weird \xef\xbf\xbd name \u2028 <tag> \"q\" \\ \x01");
    EXPECT_EQ(back["disks"][0]["free_gb"], 0.1);
    EXPECT_EQ(back["bytes"].get<std::uint64_t>(), 18446744073709551615ULL);
  }
}

}  // namespace
}  // namespace kovo
