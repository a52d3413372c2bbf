#include "platform/x509.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <set>

#include "base/text.h"
#include "platform/crypto.h"

namespace kovo::platform::x509 {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void freeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, freeGeneralNames>>;

std::string dottedOid(const ASN1_OBJECT* object) {
  char buf[256];
  const int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string untilNul(std::string text) {
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::string commonName(const X509_NAME* name) {
  std::string found;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) continue;
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (n < 0) continue;  // not a text
    found = untilNul(std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n)));
    OPENSSL_free(utf8);
  }
  return found;
}

Result<std::chrono::sys_seconds> toSeconds(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return fail("bad validity time");
  using namespace std::chrono;
  const sys_days day = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                       static_cast<unsigned>(tm.tm_mday);
  return sys_seconds(day) + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

Status checkExtensions(const X509* cert) {
  std::set<std::string> seen;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    const std::string oid = dottedOid(X509_EXTENSION_get_object(X509_get_ext(cert, i)));
    if (!seen.insert(oid).second) return fail("extension " + oid + " appears twice");
  }
  return {};
}

Result<std::vector<std::string>> dnsNames(const X509* cert) {
  int crit = 0;
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, &crit, nullptr)));
  if (!names) {
    if (crit == -1) return std::vector<std::string>{};
    return fail("bad subject alternative names");
  }
  std::vector<std::string> out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* text = name->d.dNSName;
    std::string dns = untilNul(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                           static_cast<std::size_t>(ASN1_STRING_length(text))));
    if (detail::isReportableDnsName(dns)) out.push_back(std::move(dns));
  }
  return out;
}

Result<bool> caFlag(const X509* cert) {
  int crit = 0;
  BasicConstraintsPtr bc(static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_basic_constraints, &crit, nullptr)));
  if (!bc) {
    if (crit == -1) return false;
    return fail("bad basic constraints");
  }
  return bc->ca != 0;
}

Result<std::string> serialBytes(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_INTEGER(serial, &der);
  if (n <= 0) return fail("bad serial number");
  std::string tlv(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  // Keep the content octets: skip the tag and the (short or long) length.
  std::size_t header = 2;
  if (tlv.size() >= 2 && (static_cast<unsigned char>(tlv[1]) & 0x80)) {
    header += static_cast<unsigned char>(tlv[1]) & 0x7F;
  }
  if (tlv.size() <= header) return fail("bad serial number");
  return tlv.substr(header);
}

Result<int> rsaBits(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);  // owned by the certificate
  BIGNUM* n = nullptr;
  if (key == nullptr || EVP_PKEY_get_bn_param(key, "n", &n) != 1) return fail("bad RSA public key");
  BignumPtr owned(n);
  return BN_num_bits(n);
}

}  // namespace

Result<Certificate> decodeCertificate(std::string_view der) {
  RETURN_IF_ERROR(detail::checkSingleSequence(der));
  // A refused certificate leaves entries on this thread's error queue.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clearErrors;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x || p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    return fail("not an X.509 certificate");
  }
  X509* cert = x.get();
  RETURN_IF_ERROR(checkExtensions(cert));

  Certificate c;
  c.subjectCommonName = commonName(X509_get_subject_name(cert));
  c.issuerCommonName = commonName(X509_get_issuer_name(cert));
  ASSIGN_OR_RETURN(c.dnsNames, dnsNames(cert));
  ASSIGN_OR_RETURN(c.serial, serialBytes(cert));
  ASSIGN_OR_RETURN(c.notBefore, toSeconds(X509_get0_notBefore(cert)));
  ASSIGN_OR_RETURN(c.notAfter, toSeconds(X509_get0_notAfter(cert)));

  ASN1_OBJECT* algorithm = nullptr;
  if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert)) != 1) {
    return fail("bad public key");
  }
  c.keyAlgorithmOid = dottedOid(algorithm);
  c.keyAlgorithm = detail::algorithmFromOid(c.keyAlgorithmOid);
  if (c.keyAlgorithm == KeyAlgorithm::kRsa) {
    ASSIGN_OR_RETURN(c.rsaModulusBits, rsaBits(cert));
  }
  ASSIGN_OR_RETURN(c.isCa, caFlag(cert));
  c.sha1Fingerprint = toHex(crypto::digest(crypto::Hash::kSha1, der));
  return c;
}

}  // namespace kovo::platform::x509
