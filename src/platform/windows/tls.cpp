#include "platform/tls.h"

#define SECURITY_WIN32
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>

#include "platform/windows/schannel_info.h"
#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

std::string statusText(std::string_view what, SECURITY_STATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return std::string(what) + " (SSPI status " + code + ")";
}

bool isIpLiteral(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return true;  // IPv6
  for (const char c : name) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return !name.empty();
}

class SchannelClient final : public TlsClient {
 public:
  SchannelClient(CredHandle credentials, std::wstring serverName)
      : credentials_(credentials), serverName_(std::move(serverName)) {}
  ~SchannelClient() override {
    if (haveContext_) DeleteSecurityContext(&context_);
    FreeCredentialsHandle(&credentials_);
  }
  SchannelClient(const SchannelClient&) = delete;
  SchannelClient& operator=(const SchannelClient&) = delete;

  Result<bool> handshake(std::string_view received, std::string& out) override {
    pending_.append(received);
    for (;;) {
      SecBuffer inBuffers[2] = {
          {static_cast<unsigned long>(pending_.size()), SECBUFFER_TOKEN, pending_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
      SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
      const unsigned long wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                   ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
      unsigned long granted = 0;
      const bool first = !haveContext_;
      if (!first && pending_.empty()) return false;  // nothing new to work on
      SECURITY_STATUS status = InitializeSecurityContextW(
          &credentials_, first ? nullptr : &context_,
          serverName_.empty() ? nullptr : const_cast<wchar_t*>(serverName_.c_str()), wanted, 0, 0,
          first ? nullptr : &in, 0, &context_, &outDesc, &granted, nullptr);
      haveContext_ = true;
      if (outBuffer.pvBuffer != nullptr) {
        out.append(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
        FreeContextBuffer(outBuffer.pvBuffer);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // asked for a client certificate: go on without
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        return fail(statusText("TLS handshake failed", status));
      }
      if (first) {
        // The first call read nothing: what arrived waits for the next.
        if (status == SEC_E_OK) return finish();
        return false;
      }
      keepExtra(inBuffers[1]);
      if (status == SEC_E_OK) return finish();
      if (pending_.empty()) return false;
    }
  }

  Result<void> receive(std::string_view received, std::string& plain, std::string& out) override {
    pending_.append(received);
    const std::size_t before = plain.size();
    while (!pending_.empty()) {
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(pending_.size()), SECBUFFER_DATA, pending_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return {};
      if (status == SEC_I_CONTEXT_EXPIRED) {
        pending_.clear();
        if (plain.size() > before) return {};
        return fail("connection closed");
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) return fail(statusText("TLS read failed", status));
      std::string extra;
      for (const auto& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr) {
          plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        } else if (b.BufferType == SECBUFFER_EXTRA && b.pvBuffer != nullptr) {
          extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        }
      }
      pending_ = std::move(extra);
      if (status == SEC_I_RENEGOTIATE) {
        // Post-handshake messages (TLS 1.3 tickets, key updates) go back
        // through the handshake call.
        auto step = handshake("", out);
        if (!step) return fail(step.error());
      }
    }
    return {};
  }

  Result<void> send(std::string_view plain, std::string& out) override {
    while (!plain.empty()) {
      const std::size_t n = std::min<std::size_t>(plain.size(), sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
      std::copy_n(plain.data(), n, record.data() + sizes_.cbHeader);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
      if (status != SEC_E_OK) return fail(statusText("TLS write failed", status));
      out.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      plain.remove_prefix(n);
    }
    return {};
  }

  TlsDetails details() const override {
    TlsDetails d;
    auto* context = const_cast<CtxtHandle*>(&context_);
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
      d.version = win::tlsVersionOf(info.dwProtocol);
    }
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesW(context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
      d.cipherSuite = win::cipherSuiteName(cipher);
    }
    PCCERT_CONTEXT leaf = nullptr;
    if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) == SEC_E_OK && leaf != nullptr) {
      d.peerChainDer = win::peerChainOf(leaf);
      CertFreeCertificateContext(leaf);
    }
    return d;
  }

 private:
  void keepExtra(const SecBuffer& second) {
    if (second.BufferType == SECBUFFER_EXTRA && second.cbBuffer > 0 && second.cbBuffer <= pending_.size()) {
      pending_.erase(0, pending_.size() - second.cbBuffer);
    } else {
      pending_.clear();
    }
  }

  Result<bool> finish() {
    const SECURITY_STATUS status = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return fail(statusText("TLS handshake failed", status));
    return true;
  }

  CredHandle credentials_;
  CtxtHandle context_{};
  bool haveContext_ = false;
  std::wstring serverName_;
  std::string pending_;  // received and not yet consumed
  SecPkgContext_StreamSizes sizes_{};
};

}  // namespace

Result<std::unique_ptr<TlsClient>> makeTlsClient(std::string_view serverName) {
  SCHANNEL_CRED settings{};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  // The probes report on any peer: no verification, no client certificate.
  settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  CredHandle credentials{};
  const SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                nullptr, nullptr, &credentials, nullptr);
  if (status != SEC_E_OK) return fail(statusText("TLS setup failed", status));
  std::wstring name = isIpLiteral(serverName) ? std::wstring() : win::toWide(serverName);
  return std::unique_ptr<TlsClient>(new SchannelClient(credentials, std::move(name)));
}

}  // namespace kovo::platform
