#include "base/base64.h"

#include <gtest/gtest.h>

namespace kovo::base64 {
namespace {

TEST(Base64Test, Rfc4648VectorsRoundTripInEveryForm) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, padded] : vectors) {
    std::string raw = padded;
    raw.erase(raw.find_last_not_of('=') + 1);
    EXPECT_EQ(encode(plain), padded);
    EXPECT_EQ(encode(plain, Alphabet::kStandard, Padding::kRaw), raw);
    EXPECT_EQ(decode(padded).value(), plain);
    EXPECT_EQ(decode(raw, Alphabet::kStandard, Padding::kRaw).value(), plain);
  }
}

TEST(Base64Test, UrlSafeAlphabetSwapsTheLastTwoSymbols) {
  const std::string bytes = "\xfb\xff\xbf";
  EXPECT_EQ(encode(bytes), "+/+/");
  EXPECT_EQ(encode(bytes, Alphabet::kUrlSafe), "-_-_");
  EXPECT_EQ(decode("-_-_", Alphabet::kUrlSafe).value(), bytes);
  EXPECT_FALSE(decode("-_-_").has_value());
  EXPECT_FALSE(decode("+/+/", Alphabet::kUrlSafe).has_value());
}

TEST(Base64Test, StrictDecodingRejectsMalformedInput) {
  struct Case {
    const char* text;
    Padding padding;
  };
  const Case bad[] = {
      {"Zg=", Padding::kPadded},        // short padding
      {"Zg", Padding::kPadded},         // missing padding
      {"Zm8==", Padding::kPadded},      // too much padding
      {"Zg==Zg==", Padding::kPadded},   // data after padding
      {"Zh==", Padding::kPadded},       // non-zero unused bits
      {"Zm9=", Padding::kPadded},       // non-zero unused bits
      {"Z", Padding::kRaw},             // one symbol cannot hold a byte
      {"Zg==", Padding::kRaw},          // padding in the raw form
      {"Zm 9v", Padding::kPadded},      // blank
      {"Zm9v!", Padding::kPadded},      // outside the alphabet
  };
  for (const auto& c : bad) {
    const auto r = decode(c.text, Alphabet::kStandard, c.padding);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().message().starts_with("illegal base64 data at input byte ")) << r.error().message();
  }
}

TEST(Base64Test, LineBreaksAreSkipped) {
  EXPECT_EQ(decode("Zm9v\r\nYmFy\n").value(), "foobar");
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (auto a : {Alphabet::kStandard, Alphabet::kUrlSafe}) {
    for (auto p : {Padding::kPadded, Padding::kRaw}) {
      for (std::size_t len = 0; len <= 5; ++len) {
        const std::string part = all.substr(len, 251);
        EXPECT_EQ(decode(encode(part, a, p), a, p).value(), part);
      }
    }
  }
}

}  // namespace
}  // namespace kovo::base64
