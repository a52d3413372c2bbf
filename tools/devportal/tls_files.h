// The portal's own certificate authority and its loopback server
// certificate, generated once into the state folder and reused afterwards,
// so a test (or an agent under wine) can trust one stable ca.pem.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace kovo::devportal {

struct TlsFiles {
  std::filesystem::path caCert;      // ca.pem
  std::filesystem::path serverCert;  // server.pem: 127.0.0.1 and localhost, signed by the CA
  std::filesystem::path serverKey;   // server.key
};

// Creates whatever of ca.pem/ca.key/server.pem/server.key is missing; files
// already present are kept.
[[nodiscard]] Result<TlsFiles> ensureTlsFiles(const std::filesystem::path& stateDir);

// A server certificate and its key, PEM encoded.
struct PemIdentity {
  std::string certPem;
  std::string keyPem;
};

// Server certificates a verifying client must refuse, for tests of that
// refusal. Each is for 127.0.0.1 and localhost unless said otherwise.
enum class RefusedCertificate {
  kExpired,     // signed by the state folder's CA, valid until yesterday
  kOtherHost,   // signed by the CA, for portal.example.invalid only
  kSelfSigned,  // signed by its own key
};

// A fresh identity of that kind (the CA files are created as
// ensureTlsFiles does when missing); nothing is written but the CA.
[[nodiscard]] Result<PemIdentity> makeRefusedIdentity(const std::filesystem::path& stateDir,
                                                      RefusedCertificate kind);

}  // namespace kovo::devportal
