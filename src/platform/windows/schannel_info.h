// What Schannel says a connection negotiated, read the same way by the TLS
// client and by the HTTP client (WinHTTP runs on Schannel).
#pragma once

#include <windows.h>
#include <schannel.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kovo::platform::win {

inline std::uint16_t tlsVersionOf(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return 0x0304;
  if (protocol & SP_PROT_TLS1_2_CLIENT) return 0x0303;
  if (protocol & SP_PROT_TLS1_1_CLIENT) return 0x0302;
  if (protocol & SP_PROT_TLS1_0_CLIENT) return 0x0301;
  if (protocol & SP_PROT_SSL3_CLIENT) return 0x0300;
  return 0;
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
