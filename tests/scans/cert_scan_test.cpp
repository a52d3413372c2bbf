// The certificate scan: the X.509 backend of each platform over one set of
// checked-in certificates, the export's lines, days to expiry, the report's
// form and the summary's soonest expiry, with powershell as a stand-in.
#include <gtest/gtest.h>

#include "cert_fixtures.h"
#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using kovo::testing::kCertNow;
using kovo::testing::pemToDer;
using Args = std::vector<std::string>;
namespace x509 = platform::x509;

using kovo::testing::fixture;
using kovo::testing::kCertFixtures;

TEST(CertDecodeTest, CheckedInCertificatesReadAsTheirCases) {
  ASSERT_EQ(std::size(kCertFixtures), kovo::testing::certCases().size());
  for (const auto& f : kCertFixtures) kovo::testing::expectCertCase(f.name, pemToDer(f.pem));
}

TEST(CertDecodeTest, RecordKeepsWhatLaterUsersNeed) {
  const auto rsa = x509::decodeCertificate(fixture("rsa2048"));
  ASSERT_TRUE(rsa.has_value()) << rsa.error().message();
  EXPECT_EQ(rsa->dnsNames, (std::vector<std::string>{"host.example.test", "www.example.test"}));
  EXPECT_EQ(rsa->keyAlgorithmOid, "1.2.840.113549.1.1.1");
  EXPECT_EQ(rsa->rsaModulusBits, 2048);
  EXPECT_EQ(rsa->serial, std::string("\x01\x02", 2));

  const auto leaf = x509::decodeCertificate(fixture("leaf_high_bit"));
  ASSERT_TRUE(leaf.has_value());
  EXPECT_EQ(leaf->serial, std::string("\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x01", 11));
  const auto negative = x509::decodeCertificate(fixture("negative_serial"));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->serial, "\xED\xCC");
  const auto ed448 = x509::decodeCertificate(fixture("ed448"));
  ASSERT_TRUE(ed448.has_value());
  EXPECT_EQ(ed448->keyAlgorithm, x509::KeyAlgorithm::kOther);
  EXPECT_EQ(ed448->keyAlgorithmOid, "1.3.101.113");
  EXPECT_EQ(ed448->rsaModulusBits, 0);
}

TEST(CertDecodeTest, AnythingButOneWholeCertificateIsRefused) {
  const std::string good = fixture("ecdsa_p256");
  ASSERT_GT(good.size(), 4u);
  ASSERT_EQ(static_cast<unsigned char>(good[1]), 0x82);  // a two-byte length follows
  const std::string body = good.substr(4);
  const std::string cases[] = {
      "",
      std::string("\x30", 1),
      std::string("\x30\x00", 2),
      std::string("\x30\x84\xFF\xFF\xFF\xFF", 6),
      std::string("\x31\x03\x02\x01\x01", 5),
      good + std::string(1, '\0'),
      good + good,
      std::string("\x30\x80", 2) + body + std::string("\x00\x00", 2),  // BER indefinite length
      "-----BEGIN CERTIFICATE-----",
      std::string(300, '\xFF'),
  };
  for (const auto& der : cases) {
    SCOPED_TRACE(toHex(der.substr(0, 16)));
    EXPECT_FALSE(x509::decodeCertificate(der).has_value());
  }
  for (std::size_t n = 0; n < good.size(); ++n) {
    ASSERT_FALSE(x509::decodeCertificate(good.substr(0, n)).has_value()) << "cut at " << n;
  }
}

TEST(CertDecodeTest, DamagedBytesNeverCrashAndDecodedOnesAreFingerprinted) {
  for (const char* name : {"ecdsa_p256", "leaf_high_bit"}) {
    const std::string good = fixture(name);
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
        std::string bad = good;
        bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ mask);
        const auto got = x509::decodeCertificate(bad);
        if (got) {
          ASSERT_EQ(got->sha1Fingerprint, toHex(platform::crypto::digest(platform::crypto::Hash::kSha1, bad)));
        }
      }
    }
  }
}

TEST(CertDecodeTest, SerialNumbersAsTheReportWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "<NIL>"},
      {std::string("\x00", 1), "0"},
      {std::string("\x00\x00\x05", 3), "5"},
      {"\x01\x02", "102"},
      {"\x0F\xFF", "FFF"},
      {std::string("\x00\x80", 2), "80"},
      {std::string("\x00\xFF\xFF", 3), "FFFF"},
      {"\x80", "-80"},
      {"\xFF", "-1"},
      {"\xFF\x7F", "-81"},
      {"\xED\xCC", "-1234"},
      {std::string("\xFF\x00", 2), "-100"},
      {std::string("\x80\x00\x00\x00\x00\x00\x00\x00\x00", 9), "-800000000000000000"},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(x509::serialHex(bytes), want) << toHex(bytes);
  }
}

TEST(CertFieldsTest, DaysUntilExpiryDropTheFractionTowardsZero) {
  using namespace std::chrono;
  x509::Certificate cert;
  cert.notAfter = kCertNow;
  const std::pair<nanoseconds, std::int64_t> cases[] = {
      {0ns, 0},
      {hours(24), 1},
      {hours(24) - 1ns, 0},
      {hours(48) - 1ns, 1},
      {-1ns, 0},
      {-hours(24) + 1ns, 0},
      {-hours(24), -1},
      {-hours(49), -2},
  };
  for (const auto& [left, days] : cases) {
    // `left` is the time from now to the end of validity.
    const auto now = system_clock::time_point(kCertNow) - left;
    EXPECT_EQ(fromX509(cert, "s", "l", now).days_until_exp, days) << left.count() << "ns";
  }
}

TEST(CertFieldsTest, SubjectFallsBackToTheFirstDnsNameAndSelfSignedComparesCommonNames) {
  x509::Certificate cert;
  cert.serial = "\x01";
  cert.keyAlgorithm = x509::KeyAlgorithm::kRsa;
  cert.rsaModulusBits = 3072;
  cert.dnsNames = {"a.test", "b.test"};
  Cert c = fromX509(cert, "windows-webhosting", "Cert:\\LocalMachine\\WebHosting", kCertNow);
  EXPECT_EQ(c.subject, "a.test");
  EXPECT_TRUE(c.self_signed);  // both common names empty
  EXPECT_EQ(c.sans, "a.test,b.test");
  EXPECT_EQ(c.key_algorithm, "RSA-3072");
  EXPECT_EQ(c.source, "windows-webhosting");
  EXPECT_EQ(c.location, "Cert:\\LocalMachine\\WebHosting");

  cert.issuerCommonName = "a.test";
  EXPECT_FALSE(fromX509(cert, "", "", kCertNow).self_signed);  // the DNS name is not the common name
  cert.subjectCommonName = "Host";
  cert.issuerCommonName = "host";
  EXPECT_EQ(fromX509(cert, "", "", kCertNow).subject, "Host");
  EXPECT_FALSE(fromX509(cert, "", "", kCertNow).self_signed);  // exact comparison
  cert.dnsNames.clear();
  cert.subjectCommonName.clear();
  EXPECT_EQ(fromX509(cert, "", "", kCertNow).subject, "");
}

std::string exportLine(std::string_view store, std::string_view name) {
  return std::string(store) + "|" + base64::encode(fixture(name));
}

TEST(CertLinesTest, EachDecodableLineInOrderAndTheRestSkipped) {
  const std::string output = "\r\n" + exportLine("My", "rsa2048") + "\r\n" +
                             "no separator here\r\n"
                             "My|not base64!\r\n"
                             "My|" + base64::encode("not a certificate") + "\r\n" +
                             exportLine("My", "duplicate_san") + "\r\n" +
                             "   " + exportLine("WebHosting", "ecdsa_p256") + "   \r\n" +
                             "My|  " + base64::encode(fixture("ed25519")) + "  \r\n" +
                             "My|" + base64::encode(fixture("v1")) + "|more\r\n" +
                             "My|" + base64::encode(fixture("v1")).substr(4) + "\r\n";
  const auto certs = parseCertLines(output, kCertNow);
  ASSERT_EQ(certs.size(), 3u);
  EXPECT_EQ(certs[0].subject, "host.example.test");
  EXPECT_EQ(certs[0].source, "windows-my");
  EXPECT_EQ(certs[0].location, "Cert:\\LocalMachine\\My");
  EXPECT_EQ(certs[1].subject, "ec.example.test");
  EXPECT_EQ(certs[1].source, "windows-webhosting");
  EXPECT_EQ(certs[1].location, "Cert:\\LocalMachine\\WebHosting");
  EXPECT_EQ(certs[2].subject, "ed.example.test");

  EXPECT_TRUE(parseCertLines("", kCertNow).empty());
  EXPECT_TRUE(parseCertLines(" \r\n\t\n", kCertNow).empty());
}

TEST(CertScanTest, ExportsBothStoresThroughAScriptFile) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"},
              {"stdout", exportLine("My", "rsa2048") + "\r\n" + exportLine("WebHosting", "ca") + "\r\n"}});
  const auto certs = certsWindows();
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0].subject, "host.example.test");
  EXPECT_EQ(certs[1].subject, "Kovo Test CA");
  EXPECT_EQ(certs[1].source, "windows-webhosting");

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 6u);
  EXPECT_EQ(Args(calls[0].args.begin(), calls[0].args.begin() + 5),
            (Args{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}));
  EXPECT_EQ(calls[0].script,
            "\xEF\xBB\xBF"
            "\n"
            "$stores = @('My','WebHosting')\n"
            "foreach ($s in $stores) {\n"
            "    try {\n"
            "        Get-ChildItem \"Cert:\\LocalMachine\\$s\" -ErrorAction SilentlyContinue | ForEach-Object {\n"
            "            $b64 = [Convert]::ToBase64String($_.RawData)\n"
            "            \"$s|$b64\"\n"
            "        }\n"
            "    } catch {}\n"
            "}");
}

TEST(CertScanTest, NoOutputIsNoCertificates) {
  FakeTools tools(FakeTools::PathMode::kOnly);
  tools.install({"powershell"});
  tools.rule({{"tool", "powershell"}, {"stdout", "  \r\n"}, {"exit", 1}});
  EXPECT_TRUE(certsWindows().empty());
}

TEST(CertReportTest, KeysInOrderAndAnEmptyListIsNull) {
  CertReport report;
  report.machine_id = "m";
  report.hostname = "h<1>";
  report.duration_ms = 5;
  report.scanned_at = "2026-01-01T00:00:00Z";
  EXPECT_EQ(toJson(report),
            R"({"machine_id":"m","hostname":"h\u003c1\u003e","certs":null,"duration_ms":5,)"
            R"("scanned_at":"2026-01-01T00:00:00Z"})");
  report.certs.push_back(Cert{"s", "i", "1", "ab", "b", "a", -2, "ECDSA", "x,y", true, false, "src", "loc"});
  EXPECT_EQ(toJson(report),
            R"({"machine_id":"m","hostname":"h\u003c1\u003e","certs":[{"subject":"s","issuer":"i",)"
            R"("serial_hex":"1","fingerprint":"ab","not_before":"b","not_after":"a","days_until_exp":-2,)"
            R"("key_algorithm":"ECDSA","sans":"x,y","is_ca":true,"self_signed":false,"source":"src",)"
            R"("location":"loc"}],"duration_ms":5,"scanned_at":"2026-01-01T00:00:00Z"})");
}

TEST(CertSummaryTest, TheFirstOfTheSoonestUnlessItHasNoSubject) {
  const auto cert = [](std::string subject, std::int64_t days) {
    Cert c;
    c.subject = std::move(subject);
    c.days_until_exp = days;
    return c;
  };
  struct Case {
    std::vector<Cert> certs;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{cert("a", 40), cert("b", 5), cert("c", 5), cert("d", 7)}, " (soonest: b in 5d)"},
      {{cert("old", -31), cert("new", 0)}, " (soonest: old in -31d)"},
      {{cert("", 1), cert("named", 2)}, ""},
      {{cert("named", 2), cert("", 1)}, ""},
      {{cert("far", 9999), cert("farther", 12000)}, ""},
      {{cert("far", 12000), cert("edge", 9998)}, " (soonest: edge in 9998d)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(soonestSuffix(c.certs), c.want) << c.certs.size();
  }
}

}  // namespace
}  // namespace kovo::scans
