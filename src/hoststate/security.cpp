#include "hoststate/security.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "base/text.h"
#include "commands/exec.h"
#include "platform/env.h"

namespace kovo::hoststate {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirewallTimeout{15'000};
constexpr milliseconds kDefenderTimeout{30'000};
constexpr milliseconds kSecurityCenterTimeout{15'000};
constexpr milliseconds kBitLockerTimeout{30'000};

constexpr std::string_view kDefenderScript =
    R"ps(try { $m = Get-MpComputerStatus -ErrorAction Stop; Write-Output "$($m.AntivirusEnabled)|$($m.AntivirusSignatureAge)" } catch { Write-Output "ERROR:$($_.Exception.Message)" })ps";

constexpr std::string_view kSecurityCenterScript =
    R"ps(Get-CimInstance -Namespace root\SecurityCenter2 -ClassName AntivirusProduct -ErrorAction SilentlyContinue | ForEach-Object { "$($_.displayName)|$($_.productState)" })ps";

constexpr std::string_view kBitLockerScript =
    R"ps(Get-BitLockerVolume -ErrorAction SilentlyContinue | Where-Object { $_.VolumeType -eq 'OperatingSystem' -or $_.VolumeType -eq 'Data' } | ForEach-Object { "$($_.MountPoint)|$($_.ProtectionStatus)|$($_.VolumeStatus)|$($_.EncryptionPercentage)" })ps";

constexpr std::string_view kDefenderName = "Microsoft Defender";
constexpr std::int64_t kSignatureMaxAgeDays = 8;  // an age of 8 days or more is stale
constexpr std::int64_t kProductEnabledBit = 1 << 12;
constexpr std::int64_t kSignaturesStaleBit = 1 << 4;

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A signed decimal integer with nothing around it (an optional + or -,
// then digits), as the tools print counts and bit fields.
std::optional<std::int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so the most negative value still fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// The trimmed output cut at line feeds, each line trimmed, blank ones dropped.
std::vector<std::string_view> outputLines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::string_view rest = trimSpace(output);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = trimSpace(rest.substr(0, lf));
    if (!line.empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = s.find(sep);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

// Each step is independent: whatever goes wrong inside one leaves its
// fields at their starting values and the others still run.
template <class Step>
void guarded(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

std::optional<bool> parseFirewallState(std::string_view output) {
  if (output.empty()) return std::nullopt;
  const std::string upper = upperAscii(output);
  return upper.find("STATE") != std::string::npos && upper.find("OFF") == std::string::npos;
}

std::optional<DefenderStatus> parseDefenderStatus(std::string_view output) {
  if (output.empty()) return std::nullopt;
  const std::string_view text = trimSpace(output);
  if (text.starts_with("ERROR:")) return std::nullopt;

  DefenderStatus status;
  const std::size_t bar = text.find('|');
  status.Enabled = equalsIgnoreCaseAscii(trimSpace(text.substr(0, bar)), "True");
  if (bar != std::string_view::npos) {
    if (const auto age = parseInteger(trimSpace(text.substr(bar + 1)))) {
      status.UpToDate = *age < kSignatureMaxAgeDays;
    }
  }
  return status;
}

std::optional<AntivirusProduct> parseSecurityCenterProducts(std::string_view output) {
  for (const std::string_view line : outputLines(output)) {
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const std::string_view name = trimSpace(line.substr(0, bar));
    // Defender is judged by its own query; its SecurityCenter2 entry would
    // only repeat (or contradict) that answer.
    if (name.empty() || toLowerAscii(name).find("defender") != std::string::npos) continue;
    const auto state = parseInteger(trimSpace(line.substr(bar + 1)));
    if (!state || (*state & kProductEnabledBit) == 0) continue;
    return AntivirusProduct{std::string(name), (*state & kSignaturesStaleBit) == 0};
  }
  return std::nullopt;
}

std::vector<BitLockerVolume> parseBitLockerVolumes(std::string_view output) {
  std::vector<BitLockerVolume> volumes;
  for (const std::string_view line : outputLines(output)) {
    const auto pieces = splitAll(line, '|');
    if (pieces.size() < 4) continue;
    volumes.push_back(BitLockerVolume{upperAscii(trimSpace(pieces[0])), std::string(trimSpace(pieces[1])),
                                      std::string(trimSpace(pieces[2])), std::string(trimSpace(pieces[3]))});
  }
  return volumes;
}

std::string diskEncryptionState(const std::vector<BitLockerVolume>& volumes, std::string_view systemDrive) {
  bool inProgress = false;
  bool systemOn = false;
  bool systemOff = false;
  bool otherOff = false;
  for (const auto& v : volumes) {
    // Protection can be suspended on a fully encrypted volume; it is still encrypted.
    const bool on = v.ProtectionStatus == "1" || v.ProtectionStatus == "On" || v.VolumeStatus == "FullyEncrypted";
    const bool off = !on && (v.ProtectionStatus == "0" || v.ProtectionStatus == "Off" ||
                             v.VolumeStatus == "FullyDecrypted");
    if (v.VolumeStatus.find("InProgress") != std::string::npos ||
        v.VolumeStatus.find("Pending") != std::string::npos) {
      inProgress = true;
    }
    if (v.MountPoint == systemDrive) {
      systemOn = on;  // the last line for the system drive is the one that counts
      systemOff = off;
    } else if (off) {
      otherOff = true;
    }
  }
  if (inProgress) return "partial";
  if (systemOn) return otherOff ? "partial" : "on";
  if (systemOff) return "off";
  return "unknown";
}

Security securityWindows() {
  Security s;

  guarded([&] {
    s.FirewallEnabled = parseFirewallState(
        commands::runCmd(kFirewallTimeout, "netsh", {"advfirewall", "show", "allprofiles", "state"}));
  });

  guarded([&] {
    const auto defender = parseDefenderStatus(commands::runPwshScript(kDefenderTimeout, kDefenderScript));
    if (!defender) return;  // no Defender answer: leave antivirus unknown rather than ask elsewhere
    s.AVProduct = kDefenderName;
    s.AVEnabled = defender->Enabled;
    s.AVUpToDate = defender->UpToDate;
    if (defender->Enabled) return;
    // Defender steps aside when another vendor's product is registered.
    if (const auto other = parseSecurityCenterProducts(
            commands::runPwshScript(kSecurityCenterTimeout, kSecurityCenterScript))) {
      s.AVProduct = other->Name;
      s.AVEnabled = true;
      s.AVUpToDate = other->UpToDate;
    }
  });

  guarded([&] {
    const std::string volumes = commands::runPwshScript(kBitLockerTimeout, kBitLockerScript);
    const std::string systemDrive = upperAscii(trimSpace(platform::getEnv("SystemDrive").value_or("")));
    s.DiskEncryption = diskEncryptionState(parseBitLockerVolumes(volumes), systemDrive);
  });

  return s;
}

}  // namespace kovo::hoststate
