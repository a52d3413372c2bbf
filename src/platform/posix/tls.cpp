#include "platform/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>

#include "platform/posix/openssl_details.h"

namespace kovo::platform {

namespace {

std::string sslErrorText(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

bool isIpLiteral(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

class OpenSslClient final : public TlsClient {
 public:
  OpenSslClient(SSL_CTX* context, SSL* ssl, BIO* in, BIO* out) : context_(context), ssl_(ssl), in_(in), out_(out) {}
  ~OpenSslClient() override {
    SSL_free(ssl_);  // frees both BIOs
    SSL_CTX_free(context_);
  }
  OpenSslClient(const OpenSslClient&) = delete;
  OpenSslClient& operator=(const OpenSslClient&) = delete;

  Result<bool> handshake(std::string_view received, std::string& out) override {
    if (!feed(received)) return fail(sslErrorText("TLS input"));
    const int rc = SSL_do_handshake(ssl_);
    drain(out);
    if (rc == 1) return true;
    const int reason = SSL_get_error(ssl_, rc);
    if (reason == SSL_ERROR_WANT_READ) return false;
    if (reason == SSL_ERROR_ZERO_RETURN) return fail("connection closed");
    return fail(sslErrorText("TLS handshake failed"));
  }

  Result<void> receive(std::string_view received, std::string& plain, std::string& out) override {
    if (!feed(received)) return fail(sslErrorText("TLS input"));
    char buffer[16384];
    const std::size_t before = plain.size();
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        plain.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const int reason = SSL_get_error(ssl_, n);
      drain(out);
      if (reason == SSL_ERROR_WANT_READ) return {};
      // Text that came with the peer's close is still delivered; the next
      // call reports the close.
      if (reason == SSL_ERROR_ZERO_RETURN) {
        if (plain.size() > before) return {};
        return fail("connection closed");
      }
      return fail(sslErrorText("TLS read failed"));
    }
  }

  Result<void> send(std::string_view plain, std::string& out) override {
    while (!plain.empty()) {
      std::size_t written = 0;
      if (SSL_write_ex(ssl_, plain.data(), plain.size(), &written) != 1) {
        return fail(sslErrorText("TLS write failed"));
      }
      plain.remove_prefix(written);
    }
    drain(out);
    return {};
  }

  TlsDetails details() const override { return posix::tlsDetailsOf(ssl_); }

 private:
  bool feed(std::string_view received) {
    while (!received.empty()) {
      const int n = BIO_write(in_, received.data(), static_cast<int>(std::min<std::size_t>(received.size(), 1 << 20)));
      if (n <= 0) return false;
      received.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void drain(std::string& out) {
    char buffer[16384];
    int n;
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  }

  SSL_CTX* context_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
};

}  // namespace

TlsDetails posix::tlsDetailsOf(const SSL* ssl) {
  TlsDetails d;
  d.version = static_cast<std::uint16_t>(SSL_version(ssl));
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
    if (const char* name = SSL_CIPHER_standard_name(cipher)) d.cipherSuite = name;
  }
  // On the client side this list holds the leaf first, as the peer sent it.
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      unsigned char* der = nullptr;
      const int length = i2d_X509(sk_X509_value(chain, i), &der);
      if (length <= 0) continue;
      d.peerChainDer.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
      OPENSSL_free(der);
    }
  }
  return d;
}

Result<std::unique_ptr<TlsClient>> makeTlsClient(std::string_view serverName) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return fail(sslErrorText("TLS setup failed"));
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (ssl == nullptr || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl);
    SSL_CTX_free(context);
    return fail(sslErrorText("TLS setup failed"));
  }
  // An empty memory BIO means "no data yet", never end of stream.
  BIO_set_mem_eof_return(in, -1);
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  const std::string name(serverName);
  if (!name.empty() && !isIpLiteral(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
  return std::unique_ptr<TlsClient>(new OpenSslClient(context, ssl, in, out));
}

}  // namespace kovo::platform
