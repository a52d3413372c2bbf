// The portal's own certificate authority and its loopback server
// certificate, generated once into the state folder and reused afterwards,
// so a test (or an agent under wine) can trust one stable ca.pem.
#pragma once

#include <filesystem>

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

}  // namespace kovo::devportal
