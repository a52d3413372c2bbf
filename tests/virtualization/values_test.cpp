// Loose value reading, the error classes, target decoding and the URL pieces.
#include "virtualization/values.h"

#include <gtest/gtest.h>

#include <limits>

#include "virtualization/remote.h"

namespace kovo::virtualization {
namespace {

using nlohmann::json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(VmToIntTest, ReadsEveryShapeAHypervisorSends) {
  struct Case {
    json value;
    std::int64_t want;
  };
  const Case cases[] = {
      {nullptr, 0},
      {7, 7},
      {-3, -3},
      {2.9, 2},
      {-2.9, -2},
      {1e30, kMax},
      {-1e30, kMin},
      {json(std::numeric_limits<std::uint64_t>::max()), kMax},
      {"42", 42},
      {"  42 cores", 42},
      {"-17", -17},
      {"+5", 5},
      {"0x1f", 31},
      {"0X1F", 31},
      {"0o17", 15},
      {"0b101", 5},
      {"017", 15},
      {"08", 0},  // octal: the 8 ends the number after 0
      {"0", 0},
      {"abc", 0},
      {"", 0},
      {"0x", 0},
      {"99999999999999999999", 0},
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
      {true, 0},
      {json::array({1}), 0},
      {json::object({{"n", 1}}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vmToInt64(&c.value), c.want) << c.value.dump();
    EXPECT_EQ(vmToInt(&c.value), c.want) << c.value.dump();
  }
  EXPECT_EQ(vmToInt64(nullptr), 0);
}

TEST(RenderTextTest, TextStaysNumbersPrintPlainlyAndNothingIsNil) {
  const json doc = {{"s", "node1"}, {"i", 100},     {"f", 1.5},
                    {"b", true},    {"n", nullptr}, {"l", {1, "a"}}};
  EXPECT_EQ(renderText(memberOf(doc, "s")), "node1");
  EXPECT_EQ(renderText(memberOf(doc, "i")), "100");
  EXPECT_EQ(renderText(memberOf(doc, "f")), "1.5");
  EXPECT_EQ(renderText(memberOf(doc, "b")), "true");
  EXPECT_EQ(renderText(memberOf(doc, "n")), "<nil>");
  EXPECT_EQ(renderText(memberOf(doc, "absent")), "<nil>");
  EXPECT_EQ(renderText(memberOf(doc, "l")), R"([1,"a"])");
  EXPECT_EQ(textOrEmpty(memberOf(doc, "n")), "");
  EXPECT_EQ(textOrEmpty(memberOf(doc, "absent")), "");
  EXPECT_EQ(textOrEmpty(memberOf(doc, "i")), "100");
  EXPECT_EQ(copyOf(doc, "absent"), json());
  EXPECT_EQ(copyOf(doc, "l"), json({1, "a"}));
}

TEST(ClassifyPollErrorTest, FirstMatchingRuleWins) {
  const std::pair<std::string, std::string> cases[] = {
      {"proxmox API unreachable or auth failed", "auth_failed"},
      {"vSphere auth rejected (HTTP 401 at /api/session). Check", "auth_failed"},
      {"vSphere session failed (last attempt /api/esx/session): The server certificate was not "
       "issued by a trusted "
       "authority",
       "auth_failed"},
      {"vSphere session failed (last attempt /api/esx/session): Couldn't connect", "unreachable"},
      {"no vSphere session — last HTTP 404 at /api/esx/session", "unreachable"},
      {"dial tcp: lookup x: no such host", "unreachable"},
      {"i/o TIMEOUT", "unreachable"},
      {"connection Refused", "unreachable"},
      {"No route to host", "unreachable"},
      {"host Unreachable", "unreachable"},
      {"invalid target host \"a/b\"", "error"},
      {"", "error"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(classifyPollError(text), want) << text;
}

TEST(VMwareTargetsTest, DecodesTheDataListAndKeepsPasswordsOutOfErrors) {
  const auto targets = parseVMwareTargets(
      R"({"success":true,"data":[{"id":4,"label":"Lab","kind":"proxmox","host":"10.0.0.5","port":8006,)"
      R"("username":"root@pam!probe","password":"s3cr3t","verify_tls":2,"extra":"ignored"},null]})");
  ASSERT_TRUE(targets.has_value()) << targets.error().message();
  ASSERT_EQ(targets->size(), 2u);
  const VMwareTarget& t = (*targets)[0];
  EXPECT_EQ(t.ID, 4);
  EXPECT_EQ(t.Label, "Lab");
  EXPECT_EQ(t.Kind, "proxmox");
  EXPECT_EQ(t.Host, "10.0.0.5");
  EXPECT_EQ(t.Port, 8006);
  EXPECT_EQ(t.Username, "root@pam!probe");
  EXPECT_EQ(t.Password, "s3cr3t");
  EXPECT_EQ(t.VerifyTLS, 2);
  EXPECT_EQ((*targets)[1].ID, 0);

  for (const char* empty : {R"({"success":false})", R"({"data":null})", R"({"data":[]})", "null"}) {
    const auto none = parseVMwareTargets(empty);
    ASSERT_TRUE(none.has_value()) << empty;
    EXPECT_TRUE(none->empty()) << empty;
  }
  for (const char* bad :
       {R"({"data":{}})", R"({"data":[1]})", R"({"data":[{"port":"443"}]})",
        R"({"success":"yes","data":[]})", R"([])", "<html>", R"({"data":[{"verify_tls":true}]})"}) {
    EXPECT_FALSE(parseVMwareTargets(bad).has_value()) << bad;
  }
  const auto broken = parseVMwareTargets(R"({"data":[{"password":"hunter2-secret" oops}]})");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message().find("hunter2"), std::string::npos)
      << broken.error().message();
}

TEST(UrlPiecesTest, HostsThatWouldChangeTheUrlAreRefused) {
  const std::pair<std::string, std::string> good[] = {
      {"pve1.example.com", "pve1.example.com"},
      {"10.0.0.5", "10.0.0.5"},
      {"esx_01", "esx_01"},
      {"::1", "[::1]"},
      {"[fe80::1%eth0]", "[fe80::1%eth0]"},
      {"fe80::1%eth0", "[fe80::1%eth0]"},
  };
  for (const auto& [host, want] : good) {
    const auto got = urlHost(host);
    ASSERT_TRUE(got.has_value()) << host;
    EXPECT_EQ(*got, want);
  }
  for (const char* bad : {"", "evil.com/x?", "user@host", "host:8443", "a b", "host#frag",
                          "[zz::1]", "[]", "h\r\nX: y"}) {
    const auto got = urlHost(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(got.error().message().starts_with("invalid target host \""))
        << got.error().message();
  }
  EXPECT_EQ(pathSegment("pve1"), "pve1");
  EXPECT_EQ(pathSegment("vm-42"), "vm-42");
  EXPECT_EQ(pathSegment("../access"), "..%2Faccess");
  EXPECT_EQ(pathSegment(".."), "%2E%2E");
  EXPECT_EQ(pathSegment("a b?c"), "a%20b%3Fc");
}

}  // namespace
}  // namespace kovo::virtualization
