#include "tls_files.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

#include "file_util.h"

namespace kovo::devportal {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

Result<std::string> keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    return fail("could not encode private key");
  return bioText(bio.get());
}

Result<std::string> certPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(bio.get(), cert)) return fail("could not encode certificate");
  return bioText(bio.get());
}

Result<Key> readKey(const fs::path& path) {
  ASSIGN_OR_RETURN(std::string pem, readTextFile(path));
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail("could not read private key " + path.string());
  return key;
}

Result<Cert> readCert(const fs::path& path) {
  ASSIGN_OR_RETURN(std::string pem, readTextFile(path));
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return fail("could not read certificate " + path.string());
  return cert;
}

Status addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return fail(std::string("could not build extension ") + value);
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) return fail(std::string("could not add extension ") + value);
  return {};
}

struct CertShape {
  const char* commonName;
  std::string altNames;  // leaf certificates only
  long serial;
  long notBeforeSeconds;  // from now
  long notAfterSeconds;
  bool authority = false;
};

// issuer/issuerKey null: self-signed.
Result<Cert> makeCert(EVP_PKEY* key, const CertShape& shape, X509* issuer, EVP_PKEY* issuerKey) {
  const char* commonName = shape.commonName;
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), shape.serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), shape.notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), shape.notAfterSeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kovolan dev portal"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_subject_key_identifier, "hash"));
  if (shape.authority) {
    RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE"));
    RETURN_IF_ERROR(
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign"));
  } else {
    if (issuer != nullptr) {
      RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid"));
    }
    RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE"));
    RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_key_usage,
                                 "critical,digitalSignature,keyEncipherment"));
    RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth"));
    RETURN_IF_ERROR(addExtension(cert.get(), signer, NID_subject_alt_name, shape.altNames.c_str()));
  }
  if (!X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()))
    return fail(std::string("could not sign certificate ") + commonName);
  return cert;
}

constexpr long kDay = 24 * 3600;
constexpr const char* kLoopbackNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

Result<Key> newKey() {
  // RSA rather than EC: the oldest TLS stacks an agent might run under
  // (wine's schannel) all accept it.
  Key key(EVP_RSA_gen(2048));
  if (!key) return fail("could not generate key");
  return key;
}

}  // namespace

Result<TlsFiles> ensureTlsFiles(const fs::path& stateDir) {
  TlsFiles files{stateDir / "ca.pem", stateDir / "server.pem", stateDir / "server.key"};
  const fs::path caKeyPath = stateDir / "ca.key";

  Key caKey;
  Cert caCert;
  if (fs::exists(files.caCert) && fs::exists(caKeyPath)) {
    ASSIGN_OR_RETURN(caKey, readKey(caKeyPath));
    ASSIGN_OR_RETURN(caCert, readCert(files.caCert));
  } else {
    ASSIGN_OR_RETURN(caKey, newKey());
    ASSIGN_OR_RETURN(caCert, makeCert(caKey.get(),
                                      {.commonName = "Kovolan dev portal CA",
                                       .serial = 1,
                                       .notBeforeSeconds = -3600,
                                       .notAfterSeconds = 3650 * kDay,
                                       .authority = true},
                                      nullptr, nullptr));
    ASSIGN_OR_RETURN(std::string keyText, keyPem(caKey.get()));
    ASSIGN_OR_RETURN(std::string certText, certPem(caCert.get()));
    RETURN_IF_ERROR(writeFileAtomic(caKeyPath, keyText, true));
    RETURN_IF_ERROR(writeFileAtomic(files.caCert, certText, false));
    // A new CA invalidates any server certificate signed by an older one.
    std::error_code ec;
    fs::remove(files.serverCert, ec);
  }

  if (!fs::exists(files.serverCert) || !fs::exists(files.serverKey)) {
    ASSIGN_OR_RETURN(Key key, newKey());
    const long serial = static_cast<long>(std::time(nullptr));
    ASSIGN_OR_RETURN(Cert cert, makeCert(key.get(),
                                         {.commonName = "127.0.0.1",
                                          .altNames = kLoopbackNames,
                                          .serial = serial,
                                          .notBeforeSeconds = -3600,
                                          .notAfterSeconds = 825 * kDay},
                                         caCert.get(), caKey.get()));
    ASSIGN_OR_RETURN(std::string keyText, keyPem(key.get()));
    ASSIGN_OR_RETURN(std::string certText, certPem(cert.get()));
    RETURN_IF_ERROR(writeFileAtomic(files.serverKey, keyText, true));
    RETURN_IF_ERROR(writeFileAtomic(files.serverCert, certText, false));
  }
  return files;
}

Result<PemIdentity> makeRefusedIdentity(const fs::path& stateDir, RefusedCertificate kind) {
  ASSIGN_OR_RETURN(const TlsFiles files, ensureTlsFiles(stateDir));
  ASSIGN_OR_RETURN(Key caKey, readKey(stateDir / "ca.key"));
  ASSIGN_OR_RETURN(Cert caCert, readCert(files.caCert));
  ASSIGN_OR_RETURN(Key key, newKey());
  CertShape shape{.commonName = "127.0.0.1",
                  .altNames = kLoopbackNames,
                  .serial = static_cast<long>(std::time(nullptr)) + 1 + static_cast<long>(kind),
                  .notBeforeSeconds = -3600,
                  .notAfterSeconds = 30 * kDay};
  X509* issuer = caCert.get();
  EVP_PKEY* issuerKey = caKey.get();
  switch (kind) {
    case RefusedCertificate::kExpired:
      shape.notBeforeSeconds = -30 * kDay;
      shape.notAfterSeconds = -kDay;
      break;
    case RefusedCertificate::kOtherHost:
      shape.commonName = "portal.example.invalid";
      shape.altNames = "DNS:portal.example.invalid";
      break;
    case RefusedCertificate::kSelfSigned:
      issuer = nullptr;
      issuerKey = nullptr;
      break;
  }
  ASSIGN_OR_RETURN(Cert cert, makeCert(key.get(), shape, issuer, issuerKey));
  PemIdentity identity;
  ASSIGN_OR_RETURN(identity.certPem, certPem(cert.get()));
  ASSIGN_OR_RETURN(identity.keyPem, keyPem(key.get()));
  return identity;
}

}  // namespace kovo::devportal
