#include "base/text.h"

#include <gtest/gtest.h>

namespace kovo {
namespace {

TEST(SplitLinesTest, KeepsTrimmedNonEmptyLinesInOrder) {
  EXPECT_EQ(splitLines("first\r\n\r\n   indented\t\r\nlast"),
            (std::vector<std::string>{"first", "indented", "last"}));
  EXPECT_EQ(splitLines("a\rb\n"), (std::vector<std::string>{"ab"}));  // lone CR is dropped, not a break
  EXPECT_EQ(splitLines("\xc2\xa0 x \xe3\x80\x80\n \n"), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(splitLines("").empty());
  EXPECT_TRUE(splitLines("\r\n \n\t\n").empty());
}

TEST(TrimSpaceTest, TrimsUnicodeSpaceButNotOtherText) {
  EXPECT_EQ(trimSpace(" \t\v\f\r\n x y \n"), "x y");
  EXPECT_EQ(trimSpace("\xc2\x85x\xe2\x80\x83"), "x");  // NEL, EM SPACE
  EXPECT_EQ(trimSpace("\xc3\xa9"), "\xc3\xa9");        // é is not space
  EXPECT_EQ(trimSpace("x\xa0"), "x\xa0");              // a stray byte is not NBSP
  EXPECT_EQ(trimLeftSpace("  x  "), "x  ");
  EXPECT_EQ(trimRightSpace("  x  "), "  x");
  EXPECT_EQ(trimSpace("   "), "");
}

TEST(QuotedTest, MatchesGoQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello", R"("hello")"},
      {"", R"("")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"bad \xff byte", R"("bad \xff byte")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x80", R"("\u0080")"},        // C1 control
      {"\xc2\xa0", R"("\u00a0")"},        // no-break space
      {"\xe2\x80\xa8", R"("\u2028")"},    // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},    // byte-order mark
      {"\xee\x80\x80", R"("\ue000")"},    // private use
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(kovo::quoted(in), want) << want;
}

TEST(AsciiCaseTest, OnlyAsciiLettersFold) {
  EXPECT_EQ(toLowerAscii("HTTPS://Host\xc3\x89"), "https://host\xc3\x89");
  EXPECT_TRUE(equalsIgnoreCaseAscii("PowerShell", "powershell"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("powershell", "powershel"));
}

}  // namespace
}  // namespace kovo
