// custom_sensor through the built agent (natively and under wine): the
// HTTPS probe against a TLS server that records what it negotiated, a
// greeting over TLS, and a script sensor read as a number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "base/time_format.h"
#include "../sensors/tls_peer.h"

namespace kovo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sensors::testing::TlsPeer;
using sensors::testing::TlsPeerConnection;

class SensorAgentTest : public AgentTest {
 protected:
  // Runs one custom_sensor command; its report and result.
  std::pair<json, std::string> sense(const json& payload) {
    const std::string key = enrollAgent();
    portal_->queueCommand(key, "custom_sensor", payload.dump()).value();
    const auto r = agent({"once"});
    EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
    const auto reports = portal_->reports("sensor_report");
    const auto results = portal_->results(key);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(results.size(), 1u);
    if (reports.empty() || results.empty()) return {};
    EXPECT_EQ(results[0].status, "done") << results[0].result;
    return {json::parse(reports[0].body), results[0].result};
  }
};

TEST_P(SensorAgentTest, HttpsProbeReportsTheNegotiatedSession) {
  TlsPeer peer([](TlsPeerConnection& c) {
    c.readHead();
    c.write("HTTP/1.1 503 Service Unavailable\r\nServer: tlspeer\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
  });
  ASSERT_TRUE(peer.listening());
  const auto [report, result] = sense({{"sensor_id", 12}, {"sensor_key", "web"}, {"kind", "http_endpoint"},
                                       {"http_url", "https://127.0.0.1:" + std::to_string(peer.port()) + "/health"},
                                       {"expected_output", "numeric_scalar"}});
  ASSERT_TRUE(report.is_object());
  // The status code is the first line, so the number.
  EXPECT_EQ(report.value("value_numeric", 0.0), 503);
  const std::string text = report.value("value_text", "");
  ASSERT_TRUE(text.starts_with("503\n")) << text;
  const json o = json::parse(text.substr(4));
  const auto negotiated = peer.negotiated();
  EXPECT_EQ(o.at("tls_version"), negotiated.version == 0x0304 ? "TLS 1.3" : "TLS 1.2") << text;
  EXPECT_EQ(o.at("cipher_suite"), negotiated.cipher) << text;
  const auto& chain = peer.chain();
  EXPECT_EQ(o.at("cert_chain"),
            json::array({{{"subject", chain.leafSubject}, {"issuer", chain.leafIssuer},
                          {"not_after", formatRfc3339Utc(chain.leafNotAfter)}, {"days_left", -2}, {"serial_hex", "2a0b"}},
                         {{"subject", chain.caSubject}, {"issuer", chain.caSubject},
                          {"not_after", formatRfc3339Utc(chain.caNotAfter)}, {"days_left", 3649}, {"serial_hex", "1001"}}}))
      << text;
  EXPECT_EQ(o.at("min_days_left"), -2);
  EXPECT_EQ(o.at("body_preview"), "busy");
  EXPECT_TRUE(result.starts_with("web = 503.0000 (in ")) << result;
}

// IMAPS on its own port: binding 993 needs root (as CI runs).
TEST_P(SensorAgentTest, ImapsGreetingOverTls) {
  TlsPeer imaps([](TlsPeerConnection& c) { c.write("* OK [CAPABILITY IMAP4rev1] ready\r\n"); }, 0, 993);
  if (!imaps.listening()) GTEST_SKIP() << "cannot bind 127.0.0.1:993 here";
  const auto [report, result] = sense({{"sensor_id", 3}, {"sensor_key", "mail"}, {"kind", "imap_probe"},
                                       {"http_url", "imaps://127.0.0.1"}});
  ASSERT_TRUE(report.is_object());
  EXPECT_THAT(report.value("value_text", ""),
              ::testing::StartsWith("IMAP 127.0.0.1:993 OK (* OK [CAPABILITY IMAP4rev1] ready) rtt_ms "));
  EXPECT_FALSE(report.contains("error")) << report.dump();
  EXPECT_TRUE(result.starts_with("mail ok in ")) << result;
  EXPECT_FALSE(imaps.negotiated().cipher.empty());
}

TEST_P(SensorAgentTest, ScriptSensorReadAsANumber) {
  std::optional<FakeTools> tools;
  if (kind().wine) {
    tools.emplace(FakeTools::ForWine{fs::path(kind().executable).parent_path().string()});
    tools->install({"powershell"});
  } else {
    tools.emplace();
    tools->install({"powershell"});
  }
  tools->rule({{"tool", "powershell"}, {"stdout", "  used 80% of 2 disks\r\n"}});
  const auto [report, result] = sense({{"sensor_id", 8}, {"sensor_key", "disks"}, {"kind", "powershell"},
                                       {"script_body", "Get-Disk"}, {"expected_output", "numeric_scalar"}});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report.value("value_numeric", 0.0), 2);
  EXPECT_EQ(report.value("value_text", ""), "used 80% of 2 disks");
  EXPECT_TRUE(result.starts_with("disks = 2.0000 (in ")) << result;
  // The check-in asks PowerShell too; the sensor's script came on standard input.
  int scripts = 0;
  for (const auto& call : tools->calls()) scripts += call.stdinText == "Get-Disk" ? 1 : 0;
  EXPECT_EQ(scripts, 1);
}

INSTANTIATE_TEST_SUITE_P(Agents, SensorAgentTest, ::testing::ValuesIn(availableAgents()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovo::testing
