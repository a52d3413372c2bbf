// The X.509 decoder (any bytes as one DER certificate), the certificate
// export's "store|base64" lines, and the serial number text (first byte
// picks).
#include <chrono>

#include "base/text.h"
#include "fuzz_input.h"
#include "platform/crypto.h"
#include "platform/x509.h"
#include "scans/cert_scan.h"

namespace {

bool isSerialText(const std::string& s) {
  std::string_view digits = s;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  if (s.starts_with('-') && digits == "0") return false;
  for (const char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace x509 = kovo::platform::x509;
  using kovo::fuzz::require;
  const auto now = std::chrono::system_clock::time_point(std::chrono::sys_days(
      std::chrono::year{2026} / std::chrono::January / 1));
  const auto [selector, text] = kovo::fuzz::select(data, size, 3);
  switch (selector) {
    case 0: {
      const auto cert = x509::decodeCertificate(text);
      if (!cert) break;
      require(cert->sha1Fingerprint ==
                  kovo::toHex(kovo::platform::crypto::digest(kovo::platform::crypto::Hash::kSha1, text)),
              "the fingerprint is the SHA-1 of the bytes");
      require(isSerialText(x509::serialHex(cert->serial)), "a decoded serial number is a number");
      for (const auto& name : cert->dnsNames) require(x509::detail::isReportableDnsName(name), "DNS names are ASCII");
      const auto c = kovo::scans::fromX509(*cert, "windows-my", "Cert:\\LocalMachine\\My", now);
      require(c.not_before.size() >= 20 && c.not_after.size() >= 20, "validity times are written");
      require((c.key_algorithm.rfind("RSA-", 0) == 0) == (cert->keyAlgorithm == x509::KeyAlgorithm::kRsa),
              "RSA keys carry their size");
      break;
    }
    case 1: {
      const auto certs = kovo::scans::parseCertLines(text, now);
      require(certs.size() <= kovo::splitLines(text).size(), "at most one certificate per line");
      for (const auto& c : certs) {
        require(c.source.rfind("windows-", 0) == 0, "source names the store");
        require(c.location.rfind("Cert:\\LocalMachine\\", 0) == 0, "location names the store");
        require(c.fingerprint.size() == 40, "fingerprints are SHA-1");
      }
      break;
    }
    default: {
      const std::string hex = x509::serialHex(text);
      require(text.empty() ? hex == "<NIL>" : isSerialText(hex), "serial text form");
      break;
    }
  }
  return 0;
}
