// What Schannel says a connection negotiated, read the same way by the TLS
// client and by the HTTP client (WinHTTP runs on Schannel).
#pragma once

#include <windows.h>
#include <schannel.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/wide.h"

namespace kovo::platform::win {

inline std::uint16_t tlsVersionOf(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return 0x0304;
  if (protocol & SP_PROT_TLS1_2_CLIENT) return 0x0303;
  if (protocol & SP_PROT_TLS1_1_CLIENT) return 0x0302;
  if (protocol & SP_PROT_TLS1_0_CLIENT) return 0x0301;
  if (protocol & SP_PROT_SSL3_CLIENT) return 0x0300;
  return 0;
}

// Schannel's IANA name of the suite. Wine's Schannel leaves the hash of
// AEAD suites as "<unknown>"; for those the registry's name follows from
// the cipher. A name still unknown is "".
inline std::string cipherSuiteName(const SecPkgContext_CipherInfo& info) {
  std::string name = fromWide(info.szCipherSuite);
  const std::string unknown = "_<unknown>";
  if (name.size() > unknown.size() && name.ends_with(unknown)) {
    name.resize(name.size() - unknown.size());
    if (name.ends_with("AES_128_GCM") || name.ends_with("CHACHA20_POLY1305")) {
      name += "_SHA256";
    } else if (name.ends_with("AES_256_GCM")) {
      name += "_SHA384";
    } else {
      return "";
    }
  }
  return name.find('<') == std::string::npos ? name : "";
}

// The leaf, then the other certificates Schannel kept from the peer's
// message, in the order its store lists them.
inline std::vector<std::string> peerChainOf(PCCERT_CONTEXT leaf) {
  std::vector<std::string> chain;
  if (leaf == nullptr) return chain;
  chain.emplace_back(reinterpret_cast<const char*>(leaf->pbCertEncoded), leaf->cbCertEncoded);
  PCCERT_CONTEXT other = nullptr;
  while ((other = CertEnumCertificatesInStore(leaf->hCertStore, other)) != nullptr) {
    if (other->cbCertEncoded == leaf->cbCertEncoded &&
        std::equal(other->pbCertEncoded, other->pbCertEncoded + other->cbCertEncoded, leaf->pbCertEncoded)) {
      continue;
    }
    chain.emplace_back(reinterpret_cast<const char*>(other->pbCertEncoded), other->cbCertEncoded);
  }
  return chain;
}

}  // namespace kovo::platform::win
