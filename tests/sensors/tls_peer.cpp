#include "tls_peer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kovo::sensors::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TLS test peer: ") + what);
}

X509* makeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial, long fromSec,
               long toSec, bool ca) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), fromSec);
  X509_gmtime_adj(X509_getm_notAfter(cert), toSec);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  if (ca) {
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  check(X509_sign(cert, signer, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string der(X509* cert) {
  unsigned char* bytes = nullptr;
  const int n = i2d_X509(cert, &bytes);
  std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n));
  OPENSSL_free(bytes);
  return out;
}

std::chrono::sys_seconds notAfterOf(X509* cert) {
  struct tm t {};
  ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t);
  return std::chrono::sys_seconds(std::chrono::seconds(timegm(&t)));
}

class Connection final : public TlsPeerConnection {
 public:
  explicit Connection(SSL* ssl) : ssl_(ssl) {}
  std::string readHead() override {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (SSL_read(ssl_, &c, 1) != 1) break;
      head += c;
    }
    return head;
  }
  void write(std::string_view bytes) override {
    if (!bytes.empty()) SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  }

 private:
  SSL* ssl_;
};

}  // namespace

TlsPeer::TlsPeer(Script script, std::uint16_t maxVersion, int port) : script_(std::move(script)) {
  EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  EVP_PKEY* leafKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(caKey != nullptr && leafKey != nullptr, "keys");
  constexpr long kDay = 86400;
  X509* ca = makeCert(caKey, caKey, nullptr, "Kovo Sensor Test CA", 0x1001, -kDay, 3650 * kDay, true);
  // Expired two days and an hour ago: days_left reads -2.
  X509* leaf = makeCert(leafKey, caKey, ca, "expired.sensor.test", 0x2a0b, -30 * kDay, -2 * kDay - 3600, false);
  chain_.der = {der(leaf), der(ca)};
  chain_.leafSubject = "expired.sensor.test";
  chain_.leafIssuer = chain_.caSubject = "Kovo Sensor Test CA";
  chain_.leafNotAfter = notAfterOf(leaf);
  chain_.caNotAfter = notAfterOf(ca);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "context");
  check(SSL_CTX_use_certificate(context, leaf) == 1 && SSL_CTX_use_PrivateKey(context, leafKey) == 1, "leaf");
  check(SSL_CTX_add1_chain_cert(context, ca) == 1, "chain");
  if (maxVersion != 0) SSL_CTX_set_max_proto_version(context, maxVersion);
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leafKey);
  EVP_PKEY_free(caKey);
  context_ = context;

  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { acceptLoop(); });
}

TlsPeer::~TlsPeer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

Negotiated TlsPeer::negotiated() const {
  std::lock_guard lock(mutex_);
  return negotiated_;
}

void TlsPeer::acceptLoop() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      {
        std::lock_guard lock(mutex_);
        negotiated_.version = static_cast<std::uint16_t>(SSL_version(ssl));
        negotiated_.cipher = SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl));
      }
      Connection connection(ssl);
      script_(connection);
      // As a real server does, wait for the client to finish: closing on
      // unread bytes would reset the connection under its last reply.
      char c;
      while (!stopping_ && SSL_read(ssl, &c, 1) == 1) {
      }
      SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(client);
  }
}

}  // namespace kovo::sensors::testing
