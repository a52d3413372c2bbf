// cert_scan: the certificates of the machine's personal and web hosting
// stores, exported through PowerShell and decoded by the platform's X.509
// facility.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"
#include "platform/x509.h"

namespace kovo::scans {

struct Cert {
  std::string subject;
  std::string issuer;
  std::string serial_hex;
  std::string fingerprint;
  std::string not_before;
  std::string not_after;
  std::int64_t days_until_exp = 0;
  std::string key_algorithm;
  std::string sans;
  bool is_ca = false;
  bool self_signed = false;
  std::string source;
  std::string location;

  void writeJson(JsonWriter& w) const;
  bool operator==(const Cert&) const = default;
};

struct CertReport {
  std::string machine_id;
  std::string hostname;
  std::vector<Cert> certs;  // null when empty
  std::int64_t duration_ms = 0;
  std::string scanned_at;

  void writeJson(JsonWriter& w) const;
};

// The store export, exactly as PowerShell receives it.
extern const std::string_view kCertExportScript;

commands::Outcome doCertScan(const commands::CommandContext& context);
CertReport scanCerts();
std::vector<Cert> certsWindows();
// One certificate per "store|base64 DER" line; lines that do not decode are
// skipped. `now` is the moment days_until_exp counts from.
std::vector<Cert> parseCertLines(std::string_view output, std::chrono::system_clock::time_point now);
Cert fromX509(const platform::x509::Certificate& cert, std::string_view source, std::string_view location,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// " (soonest: <subject> in <days>d)" for the first certificate of the
// lowest days_until_exp below 9999, "" when there is none or its subject is
// empty.
std::string soonestSuffix(const std::vector<Cert>& certs);

}  // namespace kovo::scans
