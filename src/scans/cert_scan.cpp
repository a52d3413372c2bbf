#include "scans/cert_scan.h"

#include "base/base64.h"
#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "hoststate/inventory.h"
#include "portal/reports.h"
#include "scans/fields.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;
namespace x509 = platform::x509;

constexpr auto kExportTimeout = 30s;
constexpr std::int64_t kNoExpiry = 9999;

std::string keyAlgorithmName(const x509::Certificate& cert) {
  switch (cert.keyAlgorithm) {
    case x509::KeyAlgorithm::kRsa: return "RSA-" + std::to_string(cert.rsaModulusBits);
    case x509::KeyAlgorithm::kDsa: return "DSA";
    case x509::KeyAlgorithm::kEcdsa: return "ECDSA";
    case x509::KeyAlgorithm::kEd25519: return "Ed25519";
    case x509::KeyAlgorithm::kOther: break;
  }
  return std::to_string(static_cast<int>(cert.keyAlgorithm));
}

// Whole days from `now` to `end`, the fraction dropped towards zero. Exact
// in nanoseconds across the whole range a certificate can state (years 0
// to 9999), which 64-bit nanoseconds alone would not hold.
std::int64_t daysUntil(std::chrono::sys_seconds end, std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  constexpr __int128 kNanosPerDay = __int128{86'400} * 1'000'000'000;
  const __int128 diff = __int128{end.time_since_epoch().count()} * 1'000'000'000 -
                        duration_cast<nanoseconds>(now.time_since_epoch()).count();
  return static_cast<std::int64_t>(diff / kNanosPerDay);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
  }
  return out;
}

}  // namespace

const std::string_view kCertExportScript = R"ps(
$stores = @('My','WebHosting')
foreach ($s in $stores) {
    try {
        Get-ChildItem "Cert:\LocalMachine\$s" -ErrorAction SilentlyContinue | ForEach-Object {
            $b64 = [Convert]::ToBase64String($_.RawData)
            "$s|$b64"
        }
    } catch {}
})ps";

void Cert::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("subject").value(subject);
  w.key("issuer").value(issuer);
  w.key("serial_hex").value(serial_hex);
  w.key("fingerprint").value(fingerprint);
  w.key("not_before").value(not_before);
  w.key("not_after").value(not_after);
  w.key("days_until_exp").value(days_until_exp);
  w.key("key_algorithm").value(key_algorithm);
  w.key("sans").value(sans);
  w.key("is_ca").value(is_ca);
  w.key("self_signed").value(self_signed);
  w.key("source").value(source);
  w.key("location").value(location);
  w.endObject();
}

void CertReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("machine_id").value(machine_id);
  w.key("hostname").value(hostname);
  w.key("certs");
  if (certs.empty()) w.nullValue(); else w.value(certs);
  w.key("duration_ms").value(duration_ms);
  w.key("scanned_at").value(scanned_at);
  w.endObject();
}

Cert fromX509(const x509::Certificate& cert, std::string_view source, std::string_view location,
              std::chrono::system_clock::time_point now) {
  Cert c;
  c.subject = cert.subjectCommonName;
  if (c.subject.empty() && !cert.dnsNames.empty()) c.subject = cert.dnsNames.front();
  c.issuer = cert.issuerCommonName;
  c.serial_hex = x509::serialHex(cert.serial);
  c.fingerprint = cert.sha1Fingerprint;
  c.not_before = formatRfc3339Utc(cert.notBefore);
  c.not_after = formatRfc3339Utc(cert.notAfter);
  c.days_until_exp = daysUntil(cert.notAfter, now);
  c.key_algorithm = keyAlgorithmName(cert);
  c.sans = joined(cert.dnsNames);
  c.is_ca = cert.isCa;
  c.self_signed = cert.subjectCommonName == cert.issuerCommonName;
  c.source = std::string(source);
  c.location = std::string(location);
  return c;
}

std::vector<Cert> parseCertLines(std::string_view output, std::chrono::system_clock::time_point now) {
  std::vector<Cert> certs;
  if (trimSpace(output).empty()) return certs;
  for (const std::string& line : splitLines(output)) {
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    const std::string_view store = std::string_view(line).substr(0, bar);
    const auto der = base64::decode(trimSpace(std::string_view(line).substr(bar + 1)));
    if (!der) continue;
    const auto cert = x509::decodeCertificate(*der);
    if (!cert) continue;
    certs.push_back(fromX509(*cert, "windows-" + toLowerAscii(store),
                             "Cert:\\LocalMachine\\" + std::string(store), now));
  }
  return certs;
}

std::vector<Cert> certsWindows() {
  const std::string output = commands::runPwshScript(kExportTimeout, kCertExportScript);
  return parseCertLines(output, std::chrono::system_clock::now());
}

CertReport scanCerts() {
  const auto start = std::chrono::steady_clock::now();
  CertReport report;
  report.scanned_at = formatRfc3339Utc(std::chrono::system_clock::now());
  report.machine_id = hoststate::machineID();
  report.hostname = hoststate::hostNames().Hostname;
  report.certs = certsWindows();
  report.duration_ms = elapsedMs(start);
  return report;
}

std::string soonestSuffix(const std::vector<Cert>& certs) {
  std::int64_t soonest = kNoExpiry;
  const Cert* taken = nullptr;
  for (const Cert& c : certs) {
    if (c.days_until_exp < soonest) {
      soonest = c.days_until_exp;
      taken = &c;
    }
  }
  if (taken == nullptr || taken->subject.empty()) return "";
  return " (soonest: " + taken->subject + " in " + std::to_string(soonest) + "d)";
}

commands::Outcome doCertScan(const commands::CommandContext& context) {
  const CertReport report = scanCerts();
  if (auto sent = portal::postReportFile(context.config, "msp-agent.php", "cert_report", report); !sent) {
    return {"", -1, Error("cert scan ran but report upload failed: " + sent.error().message())};
  }
  return {"reported " + std::to_string(report.certs.size()) + " certificate(s)" +
              soonestSuffix(report.certs) + " in " + std::to_string(report.duration_ms) + "ms",
          0, std::nullopt};
}

}  // namespace kovo::scans
