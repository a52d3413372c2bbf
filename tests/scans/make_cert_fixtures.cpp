// Writes cert_fixtures.inc, the test certificates the Windows build decodes:
//   build/linux-release/bin/kovo_cert_fixtures > tests/scans/cert_fixtures.inc
// Each run makes new keys; everything the tests compare but the fingerprint
// (which they compute from the bytes) stays the same.
#include <cstdio>
#include <exception>

#include "base/base64.h"
#include "cert_maker.h"

int main() {
  try {
    std::printf("// Made by kovo_cert_fixtures (tests/scans/make_cert_fixtures.cpp); do not edit.\n");
    for (const auto& cert : kovo::testing::makeTestCertificates()) {
      const std::string b64 = kovo::base64::encode(cert.der);
      std::printf("{\"%s\",\n \"-----BEGIN CERTIFICATE-----\\n\"\n", cert.name.c_str());
      for (std::size_t i = 0; i < b64.size(); i += 64) {
        std::printf(" \"%s\\n\"\n", b64.substr(i, 64).c_str());
      }
      std::printf(" \"-----END CERTIFICATE-----\\n\"},\n");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
