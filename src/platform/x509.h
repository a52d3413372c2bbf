// X.509 certificate decoding: one DER certificate in, the facts the agent
// reports about it out. OpenSSL on POSIX, Crypt32 on Windows. Both backends
// apply the same rules, so a certificate reads the same on either:
//  - the input must be exactly one DER certificate: BER leniencies the
//    libraries tolerate (indefinite lengths, trailing bytes) are refused
//    before either library sees the bytes;
//  - a common name is the last CN attribute of the name (the most specific
//    RDN), "" when there is none or it is not a text;
//  - a certificate carrying one extension twice, or a subject alternative
//    name or basic constraints extension that does not decode, is refused;
//  - a name ends at a NUL character; DNS names that are not printable
//    ASCII are left out;
//  - times are whole seconds (a fraction is dropped).
// decodeCertificate never throws; bad input is an error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kovo::platform::x509 {

// The public key algorithms told apart by name. A key of any other
// algorithm is kOther, written as its number: "0".
enum class KeyAlgorithm { kOther = 0, kRsa = 1, kDsa = 2, kEcdsa = 3, kEd25519 = 4 };

struct Certificate {
  std::string subjectCommonName;
  std::string issuerCommonName;
  std::vector<std::string> dnsNames;  // DNS subject alternative names, in order
  // The serial number's two's-complement big-endian bytes as encoded
  // (serialHex formats it).
  std::string serial;
  std::chrono::sys_seconds notBefore{};
  std::chrono::sys_seconds notAfter{};
  KeyAlgorithm keyAlgorithm = KeyAlgorithm::kOther;
  std::string keyAlgorithmOid;  // dotted form, for any algorithm
  int rsaModulusBits = 0;       // exact bit length of the modulus; RSA only
  bool isCa = false;            // the basic-constraints CA flag
  std::string sha1Fingerprint;  // of the DER bytes, 40 lowercase hex digits

  bool operator==(const Certificate&) const = default;
};

[[nodiscard]] Result<Certificate> decodeCertificate(std::string_view der);

// Upper-case hexadecimal without leading zeros, "-" in front when negative,
// "0" for zero; "<NIL>" for no bytes at all (no serial number).
std::string serialHex(std::string_view twosComplement);

// Shared by the backends.
namespace detail {
// Success when `der` is one SEQUENCE with a definite length that ends
// exactly where `der` ends.
[[nodiscard]] Status checkSingleSequence(std::string_view der);
KeyAlgorithm algorithmFromOid(std::string_view dottedOid);
// Whether a DNS name (already cut at a NUL) is reported: printable ASCII.
bool isReportableDnsName(std::string_view name);
}  // namespace detail

}  // namespace kovo::platform::x509
