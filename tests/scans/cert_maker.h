// Test certificates made with the OpenSSL library (native build only): the
// set the certificate tests decode, made afresh by the native tests and
// once, by kovo_cert_fixtures, into the checked-in cert_fixtures.inc that
// the Windows build decodes too.
#pragma once

#include <string>
#include <vector>

namespace kovo::testing {

struct MadeCert {
  std::string name;  // as in kCertCases (cert_fixtures.h)
  std::string der;
};

// Every certificate of kCertCases, with new keys each call (so new
// signatures and fingerprints; everything else is fixed).
std::vector<MadeCert> makeTestCertificates();

}  // namespace kovo::testing
