#include "cert_maker.h"

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace kovo::testing {

namespace {

enum class Key { kRsa2048, kRsa4096, kEcP256, kEd25519, kEd448, kDsa1024 };

struct NameEntry {
  int nid;
  int type;  // MBSTRING_UTF8, or a V_ASN1_* type for raw bytes
  std::string bytes;
};

struct Extension {
  int nid;
  std::string conf;      // X509V3 configuration text, or
  std::string rawValue;  // the extension's value bytes as they are
};

struct CertRecipe {
  std::string name;
  Key key;
  std::vector<NameEntry> subject;
  bool signedByCa = false;  // else self-signed
  std::string serialHex;    // BN_hex2bn form, "-" allowed
  std::string notBefore, notAfter;  // UTCTime (13) or GeneralizedTime (15) text
  std::vector<Extension> extensions;
  int version = 2;  // X.509 v3
};

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate: ") + what);
}

KeyPtr dsaKey() {
  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> pc(
      EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  EVP_PKEY* params = nullptr;
  check(pc && EVP_PKEY_paramgen_init(pc.get()) == 1 &&
            EVP_PKEY_CTX_set_dsa_paramgen_bits(pc.get(), 1024) == 1 &&
            EVP_PKEY_paramgen(pc.get(), &params) == 1,
        "DSA parameters");
  KeyPtr owned(params);
  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> kc(
      EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
  EVP_PKEY* key = nullptr;
  check(kc && EVP_PKEY_keygen_init(kc.get()) == 1 && EVP_PKEY_keygen(kc.get(), &key) == 1, "DSA key");
  return KeyPtr(key);
}

KeyPtr makeKey(Key kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case Key::kRsa2048: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); break;
    case Key::kRsa4096: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{4096}); break;
    case Key::kEcP256: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
    case Key::kEd25519: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    case Key::kEd448: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"); break;
    case Key::kDsa1024: return dsaKey();
  }
  check(key != nullptr, "key");
  return KeyPtr(key);
}

void setTime(X509* cert, const std::string& text, bool before) {
  std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>> t(ASN1_TIME_new());
  check(t && ASN1_TIME_set_string(t.get(), text.c_str()) == 1, "validity time");
  check((before ? X509_set1_notBefore(cert, t.get()) : X509_set1_notAfter(cert, t.get())) == 1, "validity");
}

void addExtension(X509* cert, X509* issuer, const Extension& e) {
  X509_EXTENSION* ext = nullptr;
  if (!e.conf.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.conf.c_str());
  } else {
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>> value(
        ASN1_OCTET_STRING_new());
    check(value && ASN1_OCTET_STRING_set(value.get(),
                                         reinterpret_cast<const unsigned char*>(e.rawValue.data()),
                                         static_cast<int>(e.rawValue.size())) == 1,
          "raw extension");
    ext = X509_EXTENSION_create_by_NID(nullptr, e.nid, 0, value.get());
  }
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

CertPtr makeCert(const CertRecipe& s, EVP_PKEY* key, X509* ca, EVP_PKEY* caKey) {
  CertPtr cert(X509_new());
  check(cert && X509_set_version(cert.get(), s.version) == 1, "version");
  BIGNUM* bn = nullptr;
  check(BN_hex2bn(&bn, s.serialHex.c_str()) > 0, "serial");
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  check(serial != nullptr && X509_set_serialNumber(cert.get(), serial) == 1, "serial");
  ASN1_INTEGER_free(serial);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  for (const NameEntry& e : s.subject) {
    check(X509_NAME_add_entry_by_NID(subject, e.nid, e.type,
                                     reinterpret_cast<const unsigned char*>(e.bytes.data()),
                                     static_cast<int>(e.bytes.size()), -1, 0) == 1,
          "name entry");
  }
  X509* issuer = s.signedByCa ? ca : cert.get();
  EVP_PKEY* signer = s.signedByCa ? caKey : key;
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "issuer");
  setTime(cert.get(), s.notBefore, true);
  setTime(cert.get(), s.notAfter, false);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  for (const Extension& e : s.extensions) addExtension(cert.get(), issuer, e);
  const bool noDigest = EVP_PKEY_get_id(signer) == EVP_PKEY_ED25519 || EVP_PKEY_get_id(signer) == EVP_PKEY_ED448;
  check(X509_sign(cert.get(), signer, noDigest ? nullptr : EVP_sha256()) > 0, "signature");
  return cert;
}

std::string derOf(X509* cert) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  check(n > 0, "encoding");
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

NameEntry cn(std::string text) { return {NID_commonName, MBSTRING_UTF8, std::move(text)}; }
NameEntry org(std::string text) { return {NID_organizationName, MBSTRING_UTF8, std::move(text)}; }
Extension san(std::string conf) { return {NID_subject_alt_name, std::move(conf), ""}; }
Extension constraints(std::string conf) { return {NID_basic_constraints, std::move(conf), ""}; }

// The certificates, in the order of kCertCases. "ca" comes first: others
// are signed by it.
std::vector<CertRecipe> recipes() {
  const std::string utf16Zurich("\0Z\0\xFC\0r\0i\0c\0h\0 \0B\0\xFC\0r\0o", 22);
  return {
      {"ca", Key::kRsa2048, {org("Kovo Test"), cn("Kovo Test CA")}, false, "7F", "240101000000Z",
       "440101000000Z", {constraints("critical,CA:TRUE")}},
      {"rsa2048", Key::kRsa2048, {org("Kovo Test"), cn("host.example.test")}, false, "0102",
       "240102030405Z", "340102030405Z",
       {san("DNS:host.example.test,IP:127.0.0.1,DNS:www.example.test,email:ops@example.test")}},
      {"rsa4096", Key::kRsa4096, {cn("big.example.test")}, false, "1", "250601000000Z", "270601000000Z",
       {}},
      {"ecdsa_p256", Key::kEcP256, {cn("ec.example.test")}, false, "EC", "250101000000Z",
       "260401000000Z", {san("DNS:ec.example.test")}},
      {"ed25519", Key::kEd25519, {cn("ed.example.test")}, false, "ED25519", "250101000000Z",
       "260102000000Z", {}},
      {"ed448", Key::kEd448, {cn("ed448.example.test")}, false, "448", "250101000000Z", "270101000000Z",
       {}},
      {"dsa", Key::kDsa1024, {cn("dsa.example.test")}, false, "D5A", "250101000000Z", "270101000000Z",
       {}},
      {"expired_today", Key::kRsa2048, {cn("old.example.test")}, false, "0BAD", "190101000000Z",
       "251231120000Z", {}},
      {"expired_long", Key::kRsa2048, {cn("older.example.test")}, false, "0BAD0", "190101000000Z",
       "251130235959Z", {}},
      {"leaf_high_bit", Key::kRsa2048, {cn("leaf.example.test")}, true, "80000000000000000001",
       "250101000000Z", "260301000000Z",
       {constraints("critical,CA:FALSE"), san("DNS:leaf.example.test")}},
      {"no_cn", Key::kRsa2048, {org("Kovo Test")}, false, "2", "250101000000Z", "270101000000Z",
       {san("DNS:first.example.test,DNS:second.example.test")}},
      {"empty_cn", Key::kRsa2048, {org("Kovo Test"), {NID_commonName, V_ASN1_UTF8STRING, ""}}, true, "3",
       "250101000000Z", "270101000000Z", {san("DNS:only.example.test")}},
      {"negative_serial", Key::kRsa2048, {cn("neg.example.test")}, false, "-1234", "250101000000Z",
       "270101000000Z", {}},
      {"last_cn_bmp", Key::kRsa2048,
       {cn("first.example.test"), {NID_commonName, V_ASN1_BMPSTRING, utf16Zurich}}, false, "4",
       "250101000000Z", "270101000000Z", {}},
      {"far_dates", Key::kEcP256, {cn("forever.example.test")}, false, "5", "500101000000Z",
       "99991231235959Z", {}},
      {"v1", Key::kEcP256, {cn("v1.example.test")}, false, "6", "250101000000Z", "270101000000Z", {}, 0},
      {"duplicate_san", Key::kEcP256, {cn("dup.example.test")}, false, "7", "250101000000Z",
       "270101000000Z", {san("DNS:a.example.test"), san("DNS:b.example.test")}},
      {"malformed_san", Key::kEcP256, {cn("bad.example.test")}, false, "8", "250101000000Z",
       "270101000000Z", {{NID_subject_alt_name, "", std::string("\x30\x05\x82\x01", 4)}}},
  };
}

}  // namespace

std::vector<MadeCert> makeTestCertificates() {
  // Keys of one kind are shared between certificates (RSA-4096 and DSA
  // keys take long to make); the CA has a key of its own.
  std::map<Key, KeyPtr> keys;
  const auto keyFor = [&](Key kind) {
    auto& slot = keys[kind];
    if (!slot) slot = makeKey(kind);
    return slot.get();
  };
  std::vector<MadeCert> out;
  CertPtr ca;
  KeyPtr caKey;
  for (const CertRecipe& s : recipes()) {
    if (s.name == "ca") {
      caKey = makeKey(s.key);
      ca = makeCert(s, caKey.get(), nullptr, nullptr);
      out.push_back({s.name, derOf(ca.get())});
      continue;
    }
    check(!s.signedByCa || ca, "the CA comes first");
    CertPtr cert = makeCert(s, keyFor(s.key), ca.get(), caKey.get());
    out.push_back({s.name, derOf(cert.get())});
  }
  return out;
}

}  // namespace kovo::testing
