// Certificates made afresh with OpenSSL (new keys every run) read as their
// cases say, as the checked-in copies do on both platforms.
#include <gtest/gtest.h>

#include "cert_fixtures.h"
#include "cert_maker.h"

namespace kovo::scans {
namespace {

TEST(CertGeneratedTest, FreshCertificatesReadAsTheirCases) {
  const auto made = kovo::testing::makeTestCertificates();
  ASSERT_EQ(made.size(), kovo::testing::certCases().size());
  for (const auto& cert : made) kovo::testing::expectCertCase(cert.name, cert.der);
}

}  // namespace
}  // namespace kovo::scans
