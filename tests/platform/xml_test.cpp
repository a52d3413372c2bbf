// The XML reader on both backends: the tree it builds, what it refuses,
// and that a document can make it read no file and fetch no address.
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <fstream>

#include "fake_tools.h"

namespace kovo::platform {
namespace {

TEST(XmlTest, BuildsElementsWithTheirOwnTextAndAttributes) {
  const auto doc = parseXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<response status=\"success\"><result><system>"
      "<uptime>12 days, 3:04:05</uptime><serial>0123&amp;4</serial><model>PA-440</model>"
      "<sw-version><![CDATA[11.0.<2>]]></sw-version><empty/><n>caf\xC3\xA9 &#x263A;</n>"
      "</system><hw><entry><name>ethernet1/1</name><state>up</state></entry>"
      "<!-- a comment --><entry><name>ethernet1/2</name><state>down</state></entry></hw>"
      "</result></response>");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->name, "response");
  EXPECT_EQ(doc->attribute("status"), "success");
  EXPECT_EQ(doc->attribute("code"), std::nullopt);
  const XmlElement* system = doc->path({"result", "system"});
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->child("uptime")->text, "12 days, 3:04:05");
  EXPECT_EQ(system->child("serial")->text, "0123&4");
  EXPECT_EQ(system->child("sw-version")->text, "11.0.<2>");
  EXPECT_EQ(system->child("empty")->text, "");
  EXPECT_EQ(system->child("n")->text, "caf\xC3\xA9 \xE2\x98\xBA");
  EXPECT_EQ(system->child("missing"), nullptr);
  EXPECT_EQ(doc->path({"result", "nothing", "system"}), nullptr);
  const auto entries = doc->path({"result", "hw"})->childrenNamed("entry");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]->child("name")->text, "ethernet1/2");
  EXPECT_EQ(entries[1]->child("state")->text, "down");
}

TEST(XmlTest, TextKeepsWhiteSpaceButNotThatOfChildren) {
  const auto doc = parseXml("<a> one <b>two</b>\r\n three </a>");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->text, " one \n three ");
  EXPECT_EQ(doc->child("b")->text, "two");
}

TEST(XmlTest, MalformedDocumentsAreErrors) {
  for (const char* text : {"", "not xml", "<a>", "<a></b>", "<a><b></a>", "<a/><b/>", "<a x=1/>",
                           "<a>\xFF</a>", "<a>&unknown</a>"}) {
    const auto doc = parseXml(text);
    EXPECT_FALSE(doc.has_value()) << text << " read as <" << doc->name << "> " << doc->text;
  }
}

TEST(XmlTest, NestingDeeperThanTheBoundIsRefused) {
  const auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<e>";
    for (std::size_t i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  EXPECT_TRUE(parseXml(nested(kMaxXmlDepth)).has_value());
  const auto deep = parseXml(nested(kMaxXmlDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_FALSE(parseXml(nested(100'000)).has_value());
}

// A file with a marker, named by every form a document could use, and a
// loopback listener that would see a fetch.
class XmlEntityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(secret_) << kMarker;
    acceptor_.non_blocking(true);
  }

  std::vector<std::string> documents() const {
    std::string slashed = secret_;
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    const std::string fileUrl = slashed.front() == '/' ? "file://" + slashed : "file:///" + slashed;
    const std::string http =
        "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/x.dtd";
    return {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + fileUrl + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret_ + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + http + "\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"" + http + "\"><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + http + "\"> %p;]><r/>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x \"" + std::string(kMarker) +
            "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>",
    };
  }

  bool someoneConnected() {
    asio::ip::tcp::socket peer(io_);
    asio::error_code ec;
    acceptor_.accept(peer, ec);
    return !ec;
  }

  static constexpr const char* kMarker = "kovo-xml-entity-marker-0c7d";
  kovo::testing::TempDir dir_;
  std::string secret_ = dir_.file("secret.txt");
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{
      io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

TEST_F(XmlEntityTest, DocumentTypeDeclarationsAreRefusedWhole) {
  for (const std::string& text : documents()) {
    SCOPED_TRACE(text);
    const auto doc = parseXml(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), xml_detail::kDoctypeRefused);
  }
  EXPECT_FALSE(someoneConnected());
}

// Behind the refusal, the backend's own settings load and expand nothing.
TEST_F(XmlEntityTest, TheBackendAloneReadsNoFileAndFetchesNothing) {
  for (const std::string& text : documents()) {
    SCOPED_TRACE(text);
    const auto doc = xml_detail::parseDocument(text);
    if (doc.has_value()) {
      EXPECT_EQ(doc->text.find(kMarker), std::string::npos);
      EXPECT_EQ(doc->text.find("aaaaaaaaaa"), std::string::npos);
    }
  }
  EXPECT_FALSE(someoneConnected());
}

}  // namespace
}  // namespace kovo::platform
