// cert_scan end to end: the report as the development portal receives it,
// the summary, and the one failure, an upload that does not go through.
#include <gtest/gtest.h>

#include "base/time_format.h"
#include "cert_fixtures.h"
#include "fake_tools.h"
#include "hoststate/inventory.h"
#include "portal/identity.h"
#include "scan_portal.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using kovo::testing::fixture;
using nlohmann::json;
using namespace std::chrono;

class CertUploadTest : public testing::ScanPortalTest {
 protected:
  void SetUp() override {
    tools_.install({"powershell", "powershell.exe"});
    ScanPortalTest::SetUp();
  }

  commands::Outcome scan() { return run(doCertScan, "cert_scan", "payload ignored"); }

  void exportCerts(const std::vector<std::pair<std::string, std::string>>& storeAndName) {
    std::string out;
    for (const auto& [store, name] : storeAndName)
      out += store + "|" + base64::encode(fixture(name)) + "\r\n";
    tools_.rule({{"tool", "powershell"}, {"stdout", out}});
  }
};

std::string sha1Hex(std::string_view der) {
  return toHex(platform::crypto::digest(platform::crypto::Hash::kSha1, der));
}

// Whole days from `t` to `end`, for bounding what the scan computed.
std::int64_t daysFrom(system_clock::time_point t, sys_seconds end) {
  return duration_cast<seconds>(end - time_point_cast<seconds>(t)).count() / 86400;
}

TEST_F(CertUploadTest, ReportKeyByKeyAndTheSoonestInTheSummary) {
  exportCerts({{"My", "rsa2048"}, {"WebHosting", "expired_long"}, {"My", "no_cn"}});
  const auto before = system_clock::now();
  const auto out = scan();
  const auto after = system_clock::now();
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);

  const auto reports = portal_.reports("cert_report");
  ASSERT_EQ(reports.size(), 1u);
  const std::string& body = reports[0].body;
  const json doc = json::parse(body);
  const auto& certs = doc["certs"];
  ASSERT_EQ(certs.size(), 3u);

  // The values that depend on the clock, within what the clock allows.
  const std::int64_t ms = doc["duration_ms"].get<std::int64_t>();
  EXPECT_LE(ms, duration_cast<milliseconds>(after - before).count());
  const std::string scannedAt = doc["scanned_at"].get<std::string>();
  EXPECT_GE(scannedAt, formatRfc3339Utc(time_point_cast<seconds>(before)));
  EXPECT_LE(scannedAt, formatRfc3339Utc(time_point_cast<seconds>(after)));
  const sys_seconds ends[] = {
      sys_days{year{2034} / 1 / 2} + hours{3} + minutes{4} + seconds{5},
      sys_days{year{2025} / 11 / 30} + hours{23} + minutes{59} + seconds{59},
      sys_days{year{2027} / 1 / 1}};
  std::int64_t days[3];
  for (int i = 0; i < 3; ++i) {
    days[i] = certs[i]["days_until_exp"].get<std::int64_t>();
    EXPECT_LE(days[i], daysFrom(before, ends[i]) + 1) << i;
    EXPECT_GE(days[i], daysFrom(after, ends[i]) - 1) << i;
  }
  EXPECT_LT(days[1], 0);

  CertReport want;
  want.machine_id = hoststate::machineID();
  want.hostname = hoststate::hostNames().Hostname;
  want.certs = {
      {"host.example.test", "host.example.test", "102", sha1Hex(fixture("rsa2048")),
       "2024-01-02T03:04:05Z", "2034-01-02T03:04:05Z", days[0], "RSA-2048",
       "host.example.test,www.example.test", false, true, "windows-my", "Cert:\\LocalMachine\\My"},
      {"older.example.test", "older.example.test", "BAD0", sha1Hex(fixture("expired_long")),
       "2019-01-01T00:00:00Z", "2025-11-30T23:59:59Z", days[1], "RSA-2048", "", false, true,
       "windows-webhosting", "Cert:\\LocalMachine\\WebHosting"},
      {"first.example.test", "", "2", sha1Hex(fixture("no_cn")), "2025-01-01T00:00:00Z",
       "2027-01-01T00:00:00Z", days[2], "RSA-2048", "first.example.test,second.example.test", false,
       true, "windows-my", "Cert:\\LocalMachine\\My"},
  };
  want.duration_ms = ms;
  want.scanned_at = scannedAt;
  EXPECT_EQ(body, toJson(want));

  EXPECT_EQ(out.output, "reported 3 certificate(s) (soonest: older.example.test in " +
                            std::to_string(days[1]) + "d) in " + std::to_string(ms) + "ms");
}

TEST_F(CertUploadTest, NoCertificatesIsANullListAndNoSoonest) {
  tools_.rule({{"tool", "powershell"}, {"stdout", ""}});
  const auto out = scan();
  ASSERT_FALSE(out.error) << out.error->message();
  const auto reports = portal_.reports("cert_report");
  ASSERT_EQ(reports.size(), 1u);
  const json doc = json::parse(reports[0].body);
  EXPECT_TRUE(doc["certs"].is_null());
  EXPECT_EQ(doc["machine_id"], hoststate::machineID());
  EXPECT_EQ(out.output,
            "reported 0 certificate(s) in " + std::to_string(doc["duration_ms"].get<int>()) + "ms");
}

TEST_F(CertUploadTest, ARefusedUploadFailsTheScan) {
  exportCerts({{"My", "rsa2048"}});
  portal_.injectFault("cert_report", devportal::Fault{.status = 403});
  const auto out = scan();
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_EQ(out.output, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "cert scan ran but report upload failed: report HTTP 403");
  EXPECT_TRUE(portal_.reports("cert_report").empty());
}

TEST_F(CertUploadTest, AServerErrorIsRetried) {
  exportCerts({{"My", "rsa2048"}});
  portal_.injectFault("cert_report", devportal::Fault{.status = 503});
  const auto out = scan();
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);
  const auto reports = portal_.reports("cert_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body)["certs"].size(), 1u);
  EXPECT_TRUE(out.output.starts_with("reported 1 certificate(s) (soonest: host.example.test in "));
}

}  // namespace
}  // namespace kovo::scans
