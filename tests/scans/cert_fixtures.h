// The test certificates and what each must read as, on either platform's
// X.509 backend. cert_maker.cpp makes them; the native tests make them
// afresh, and both builds decode the copy checked in as cert_fixtures.inc
// (the Windows build has no OpenSSL to make its own).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/x509.h"
#include "scans/cert_scan.h"

namespace kovo::testing {

// The moment the expected days count from.
inline const std::chrono::sys_seconds kCertNow{std::chrono::sys_days{std::chrono::year{2026} /
                                                                     std::chrono::January / 1}};

struct CertCase {
  const char* name;
  std::optional<scans::Cert> want;  // nullopt: refused; fingerprint filled in from the bytes
};

inline scans::Cert want(const char* subject, const char* issuer, const char* serial, const char* notBefore,
                        const char* notAfter, std::int64_t days, const char* key, const char* sans,
                        bool ca, bool selfSigned) {
  return {subject, issuer, serial, "", notBefore, notAfter, days, key, sans, ca, selfSigned,
          "windows-my", "Cert:\\LocalMachine\\My"};
}

inline const std::vector<CertCase>& certCases() {
  static const std::vector<CertCase> cases = {
      {"ca", want("Kovo Test CA", "Kovo Test CA", "7F", "2024-01-01T00:00:00Z", "2044-01-01T00:00:00Z", 6574,
                  "RSA-2048", "", true, true)},
      {"rsa2048", want("host.example.test", "host.example.test", "102", "2024-01-02T03:04:05Z",
                       "2034-01-02T03:04:05Z", 2923, "RSA-2048", "host.example.test,www.example.test", false,
                       true)},
      {"rsa4096", want("big.example.test", "big.example.test", "1", "2025-06-01T00:00:00Z",
                       "2027-06-01T00:00:00Z", 516, "RSA-4096", "", false, true)},
      {"ecdsa_p256", want("ec.example.test", "ec.example.test", "EC", "2025-01-01T00:00:00Z",
                          "2026-04-01T00:00:00Z", 90, "ECDSA", "ec.example.test", false, true)},
      {"ed25519", want("ed.example.test", "ed.example.test", "ED25519", "2025-01-01T00:00:00Z",
                       "2026-01-02T00:00:00Z", 1, "Ed25519", "", false, true)},
      // An algorithm outside the named ones reads as its number.
      {"ed448", want("ed448.example.test", "ed448.example.test", "448", "2025-01-01T00:00:00Z",
                     "2027-01-01T00:00:00Z", 365, "0", "", false, true)},
      {"dsa", want("dsa.example.test", "dsa.example.test", "D5A", "2025-01-01T00:00:00Z",
                   "2027-01-01T00:00:00Z", 365, "DSA", "", false, true)},
      // Twelve hours past its end: still day 0.
      {"expired_today", want("old.example.test", "old.example.test", "BAD", "2019-01-01T00:00:00Z",
                             "2025-12-31T12:00:00Z", 0, "RSA-2048", "", false, true)},
      {"expired_long", want("older.example.test", "older.example.test", "BAD0", "2019-01-01T00:00:00Z",
                            "2025-11-30T23:59:59Z", -31, "RSA-2048", "", false, true)},
      // The serial's top bit is set, so its encoding has a leading 00.
      {"leaf_high_bit", want("leaf.example.test", "Kovo Test CA", "80000000000000000001",
                             "2025-01-01T00:00:00Z", "2026-03-01T00:00:00Z", 59, "RSA-2048", "leaf.example.test",
                             false, false)},
      {"no_cn", want("first.example.test", "", "2", "2025-01-01T00:00:00Z", "2027-01-01T00:00:00Z", 365,
                     "RSA-2048", "first.example.test,second.example.test", false, true)},
      // An empty common name takes the first DNS name; self_signed still
      // compares the empty name with the issuer's.
      {"empty_cn", want("only.example.test", "Kovo Test CA", "3", "2025-01-01T00:00:00Z",
                        "2027-01-01T00:00:00Z", 365, "RSA-2048", "only.example.test", false, false)},
      {"negative_serial", want("neg.example.test", "neg.example.test", "-1234", "2025-01-01T00:00:00Z",
                               "2027-01-01T00:00:00Z", 365, "RSA-2048", "", false, true)},
      // The last of two common names, a BMPString.
      {"last_cn_bmp", want("Z\xC3\xBCrich B\xC3\xBCro", "Z\xC3\xBCrich B\xC3\xBCro", "4", "2025-01-01T00:00:00Z",
                           "2027-01-01T00:00:00Z", 365, "RSA-2048", "", false, true)},
      {"far_dates", want("forever.example.test", "forever.example.test", "5", "1950-01-01T00:00:00Z",
                         "9999-12-31T23:59:59Z", 2912442, "ECDSA", "", false, true)},
      {"v1", want("v1.example.test", "v1.example.test", "6", "2025-01-01T00:00:00Z", "2027-01-01T00:00:00Z",
                  365, "ECDSA", "", false, true)},
      {"duplicate_san", std::nullopt},
      {"malformed_san", std::nullopt},
  };
  return cases;
}

// The DER bytes of a PEM text (armour lines dropped).
inline std::string pemToDer(std::string_view pem) {
  std::string body;
  for (const std::string& line : splitLines(pem)) {
    if (!line.starts_with("-----")) body += line;
  }
  auto der = base64::decode(body);
  return der ? *der : std::string();
}

struct PemFixture {
  const char* name;
  const char* pem;
};
// The checked-in certificates (made by kovo_cert_fixtures).
inline constexpr PemFixture kCertFixtures[] = {
#include "cert_fixtures.inc"
};

// The DER bytes of one checked-in certificate.
inline std::string fixture(std::string_view name) {
  for (const auto& f : kCertFixtures) {
    if (f.name == name) return pemToDer(f.pem);
  }
  ADD_FAILURE() << "no fixture " << name;
  return "";
}

// Decodes one certificate of the set and compares it with its case.
inline void expectCertCase(const std::string& name, const std::string& der) {
  SCOPED_TRACE(name);
  const CertCase* found = nullptr;
  for (const CertCase& c : certCases()) {
    if (c.name == name) found = &c;
  }
  ASSERT_NE(found, nullptr) << "no case for this certificate";
  ASSERT_FALSE(der.empty());
  const auto decoded = platform::x509::decodeCertificate(der);
  if (!found->want) {
    EXPECT_FALSE(decoded.has_value());
    return;
  }
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  scans::Cert expected = *found->want;
  expected.fingerprint = toHex(platform::crypto::digest(platform::crypto::Hash::kSha1, der));
  const scans::Cert got = scans::fromX509(*decoded, "windows-my", "Cert:\\LocalMachine\\My", kCertNow);
  EXPECT_EQ(toJson(got), toJson(expected));
}

}  // namespace kovo::testing
