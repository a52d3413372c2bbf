#include "netdiscovery/snmp_identity.h"

#include <gtest/gtest.h>

#include "agents.h"
#include "base/json_writer.h"

namespace kovo::netdiscovery {
namespace {

using namespace std::chrono_literals;
using snmp::testing::Snmpd;

TEST(SnmpStrTest, EveryValueKindAsTrimmedText) {
  using snmp::Value;
  namespace tag = snmp::tag;
  const snmp::Oid name{1, 3, 6, 1, 2, 1, 1, 1, 0};
  const std::pair<Value, std::string> cases[] = {
      {Value::octets("  Cisco IOS 15.2\r\n"), "Cisco IOS 15.2"},
      {Value::integer(-42), "-42"},
      {Value{tag::kTimeTicks, 8640000, {}, {}}, "8640000"},
      {Value{tag::kCounter64, 18446744073709551615u, {}, {}}, "18446744073709551615"},
      {Value{tag::kOid, 0, {}, {1, 3, 6, 1, 4, 1, 9, 1, 516}}, ".1.3.6.1.4.1.9.1.516"},
      {Value{tag::kIpAddress, 0, std::string("\x0a\x00\x00\xfe", 4), {}}, "10.0.0.254"},
      {Value{tag::kNoSuchObject, 0, {}, {}}, ""},
      {Value{tag::kNoSuchInstance, 0, {}, {}}, ""},
      {Value{}, ""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(snmpStr({name, value}), want) << want;
}

TEST(SnmpStrTest, LinksWriteEveryKeyInOrder) {
  const Link link{"10.0.0.2", "3", "core-switch", "", "lldp"};
  EXPECT_EQ(toJson(link),
            R"({"local_ip":"10.0.0.2","local_port":"3","remote_name":"core-switch","remote_port":"","via":"lldp"})");
}

class SnmpIdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Snmpd::executable().empty()) return;
    agent_ = new Snmpd({
        "rocommunity lldpcomm 127.0.0.1",
        "override 1.0.8802.1.1.2.1.4.1.1.9.0.3.1 octet_str \"core-switch\"",
        "override 1.0.8802.1.1.2.1.4.1.1.9.0.7.2 octet_str \"  ap-lobby  \"",
        "override 1.0.8802.1.1.2.1.4.1.1.9.0.9.3 octet_str \"\"",
    });
  }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  void SetUp() override {
    if (Snmpd::executable().empty()) GTEST_SKIP() << "snmpd is not on this machine (it cannot run under wine)";
    ASSERT_TRUE(agent_->running()) << agent_->log();
  }
  DiscoveryTarget target() const { return DiscoveryTarget{agent_->port(), 300ms}; }
  static Snmpd* agent_;
};
Snmpd* SnmpIdentityTest::agent_ = nullptr;

TEST_F(SnmpIdentityTest, TheFirstCommunityThatAnswersGivesNameAndDescription) {
  const SysIdentity id = snmpSys("127.0.0.1", {"wrong-one", "public"}, target());
  EXPECT_TRUE(id.ok);
  EXPECT_EQ(id.name, "test-switch");
  EXPECT_NE(id.description.find("Linux"), std::string::npos) << id.description;

  const SysIdentity none = snmpSys("127.0.0.1", {"wrong-one", "wrong-two"}, target());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.description, "");
}

TEST_F(SnmpIdentityTest, LldpNeighboursBecomeLinksWithTheirLocalPort) {
  const std::vector<Link> links = snmpLLDP("127.0.0.1", {"wrong-one", "lldpcomm"}, target());
  const std::vector<Link> want = {{"127.0.0.1", "3", "core-switch", "", "lldp"},
                                  {"127.0.0.1", "7", "ap-lobby", "", "lldp"}};
  EXPECT_EQ(links, want);
  EXPECT_TRUE(snmpLLDP("127.0.0.1", {"wrong-one"}, target()).empty());
}

}  // namespace
}  // namespace kovo::netdiscovery
