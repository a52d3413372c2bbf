#include "platform/x509.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/windows/wide.h"

namespace kovo::platform::x509 {

namespace {

struct ContextFree {
  void operator()(const CERT_CONTEXT* c) const { ::CertFreeCertificateContext(c); }
};
struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// One structure decoded by Crypt32 into memory it allocates.
template <class T>
struct Decoded {
  std::unique_ptr<T, LocalFreer> value;
  DWORD size = 0;
  const T* operator->() const { return value.get(); }
};

template <class T>
Result<Decoded<T>> decodeObject(LPCSTR type, const BYTE* data, DWORD size) {
  void* out = nullptr;
  DWORD outSize = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &out, &outSize) ||
      out == nullptr) {
    return fail("undecodable certificate part");
  }
  return Decoded<T>{std::unique_ptr<T, LocalFreer>(static_cast<T*>(out)), outSize};
}

std::wstring untilNul(std::wstring_view text) {
  return std::wstring(text.substr(0, text.find(L'\0')));
}

// The value types the POSIX backend can read as text; others are skipped
// there, so they are skipped here.
bool isText(DWORD valueType) {
  switch (valueType) {
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_UTF8_STRING:
    case CERT_RDN_BMP_STRING:
    case CERT_RDN_IA5_STRING:
    case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_UNIVERSAL_STRING:
    case CERT_RDN_NUMERIC_STRING:
    case CERT_RDN_VISIBLE_STRING:
      return true;
    default:
      return false;
  }
}

std::string commonName(const CERT_NAME_BLOB& blob) {
  auto info = decodeObject<CERT_NAME_INFO>(X509_UNICODE_NAME, blob.pbData, blob.cbData);
  if (!info) return "";
  std::string found;
  for (DWORD i = 0; i < (*info)->cRDN; ++i) {
    const CERT_RDN& rdn = (*info)->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
      const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[j];
      if (attr.pszObjId == nullptr || std::strcmp(attr.pszObjId, szOID_COMMON_NAME) != 0) continue;
      if (!isText(attr.dwValueType)) continue;
      const auto* text = reinterpret_cast<const wchar_t*>(attr.Value.pbData);
      found = win::fromWide(untilNul(std::wstring_view(text, attr.Value.cbData / sizeof(wchar_t))));
    }
  }
  return found;
}

Status checkExtensions(const CERT_INFO& info) {
  std::set<std::string> seen;
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const char* oid = info.rgExtension[i].pszObjId;
    const std::string name = oid != nullptr ? oid : "";
    if (!seen.insert(name).second) return fail("extension " + name + " appears twice");
  }
  return {};
}

const CERT_EXTENSION* findExtension(const CERT_INFO& info, const char* oid) {
  return ::CertFindExtension(oid, info.cExtension, info.rgExtension);
}

Result<std::vector<std::string>> dnsNames(const CERT_INFO& info) {
  const CERT_EXTENSION* ext = findExtension(info, szOID_SUBJECT_ALT_NAME2);
  if (ext == nullptr) return std::vector<std::string>{};
  auto names = decodeObject<CERT_ALT_NAME_INFO>(X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData);
  if (!names) return fail("bad subject alternative names");
  std::vector<std::string> out;
  for (DWORD i = 0; i < (*names)->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = (*names)->rgAltEntry[i];
    if (entry.dwAltNameChoice != CERT_ALT_NAME_DNS_NAME) continue;
    const std::wstring_view wide = entry.pwszDNSName != nullptr ? entry.pwszDNSName : L"";
    std::string dns;
    bool ascii = true;
    for (const wchar_t c : wide) {
      if (c > 0x7E) ascii = false;
      dns += static_cast<char>(c & 0x7F);
    }
    if (ascii && detail::isReportableDnsName(dns)) out.push_back(std::move(dns));
  }
  return out;
}

Result<bool> caFlag(const CERT_INFO& info) {
  const CERT_EXTENSION* ext = findExtension(info, szOID_BASIC_CONSTRAINTS2);
  if (ext == nullptr) return false;
  auto bc = decodeObject<CERT_BASIC_CONSTRAINTS2_INFO>(X509_BASIC_CONSTRAINTS2, ext->Value.pbData,
                                                      ext->Value.cbData);
  if (!bc) return fail("bad basic constraints");
  return (*bc)->fCA != FALSE;
}

std::chrono::sys_seconds toSeconds(const FILETIME& t) {
  // 100-nanosecond ticks since 1601-01-01; a fraction of a second is dropped.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  constexpr std::int64_t kEpochOffset = 11'644'473'600;  // 1601 to 1970 in seconds
  return std::chrono::sys_seconds(
      std::chrono::seconds(static_cast<std::int64_t>(ticks / 10'000'000) - kEpochOffset));
}

Result<int> rsaBits(const CERT_PUBLIC_KEY_INFO& key) {
  auto blob = decodeObject<BYTE>(RSA_CSP_PUBLICKEYBLOB, key.PublicKey.pbData, key.PublicKey.cbData);
  constexpr DWORD kHeaderSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  if (!blob || blob->size < kHeaderSize) return fail("bad RSA public key");
  const auto* header = reinterpret_cast<const RSAPUBKEY*>(blob->value.get() + sizeof(BLOBHEADER));
  if (blob->size - kHeaderSize < header->bitlen / 8) return fail("bad RSA public key");
  // The modulus follows, little-endian, bitlen / 8 bytes: count its bits
  // exactly rather than trusting the rounded length.
  const BYTE* modulus = reinterpret_cast<const BYTE*>(header + 1);
  for (DWORD i = header->bitlen / 8; i > 0; --i) {
    const BYTE top = modulus[i - 1];
    if (top == 0) continue;
    int bits = static_cast<int>(i - 1) * 8;
    for (BYTE b = top; b != 0; b >>= 1) ++bits;
    return bits;
  }
  return fail("bad RSA public key");
}

}  // namespace

Result<Certificate> decodeCertificate(std::string_view der) {
  RETURN_IF_ERROR(detail::checkSingleSequence(der));
  if (der.size() > MAXDWORD) return fail("not an X.509 certificate");
  std::unique_ptr<const CERT_CONTEXT, ContextFree> context(::CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
  if (!context || context->pCertInfo == nullptr) return fail("not an X.509 certificate");
  const CERT_INFO& info = *context->pCertInfo;
  RETURN_IF_ERROR(checkExtensions(info));

  Certificate c;
  c.subjectCommonName = commonName(info.Subject);
  c.issuerCommonName = commonName(info.Issuer);
  ASSIGN_OR_RETURN(c.dnsNames, dnsNames(info));
  // Crypt32 keeps the serial's bytes little-endian.
  c.serial.assign(reinterpret_cast<const char*>(info.SerialNumber.pbData), info.SerialNumber.cbData);
  std::reverse(c.serial.begin(), c.serial.end());
  if (c.serial.empty()) return fail("bad serial number");
  c.notBefore = toSeconds(info.NotBefore);
  c.notAfter = toSeconds(info.NotAfter);

  const char* oid = info.SubjectPublicKeyInfo.Algorithm.pszObjId;
  c.keyAlgorithmOid = oid != nullptr ? oid : "";
  c.keyAlgorithm = detail::algorithmFromOid(c.keyAlgorithmOid);
  if (c.keyAlgorithm == KeyAlgorithm::kRsa) {
    ASSIGN_OR_RETURN(c.rsaModulusBits, rsaBits(info.SubjectPublicKeyInfo));
  }
  ASSIGN_OR_RETURN(c.isCa, caFlag(info));
  c.sha1Fingerprint = toHex(crypto::digest(crypto::Hash::kSha1, der));
  return c;
}

}  // namespace kovo::platform::x509
