// The check-in's security section: firewall profiles, antivirus, BitLocker.
// Each answer comes from a Windows tool; the parsers here are pure functions
// of the captured output so tables of real outputs test them directly, and
// securityWindows only runs the tools and feeds them. An answer that cannot
// be obtained stays at the record's starting value instead of being guessed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hoststate/records.h"

namespace kovo::hoststate {

// Output of `netsh advfirewall show allprofiles state`. True only when some
// "State" line is present and "OFF" appears nowhere (letter case ignored);
// any other non-empty text, such as an error message, is false. No output at
// all is nullopt: netsh did not answer.
std::optional<bool> parseFirewallState(std::string_view output);

// What Get-MpComputerStatus said about Defender.
struct DefenderStatus {
  bool Enabled = false;
  std::optional<bool> UpToDate;  // unset when the signature age is unreadable

  bool operator==(const DefenderStatus&) const = default;
};

// Output of the "<enabled>|<signature age>" Defender script. nullopt when
// Defender did not answer: no output, or the script's "ERROR:" line.
// Signatures younger than 8 days count as current.
std::optional<DefenderStatus> parseDefenderStatus(std::string_view output);

// An enabled antivirus product that is not Defender, from SecurityCenter2.
struct AntivirusProduct {
  std::string Name;
  bool UpToDate = false;

  bool operator==(const AntivirusProduct&) const = default;
};

// Output of the "<displayName>|<productState>" SecurityCenter2 script: the
// first product whose state has bit 12 (enabled) set, skipping Defender
// entries and unreadable lines; up to date while bit 4 (out of date) is
// clear. nullopt when no line qualifies.
std::optional<AntivirusProduct> parseSecurityCenterProducts(std::string_view output);

// One line of the BitLocker script, pieces trimmed as printed.
struct BitLockerVolume {
  std::string MountPoint;  // upper-cased, such as C:
  std::string ProtectionStatus;
  std::string VolumeStatus;
  std::string EncryptionPercentage;

  bool operator==(const BitLockerVolume&) const = default;
};

// Output of the "<mount>|<protection>|<volume status>|<percentage>" script;
// lines with fewer than four pieces are skipped.
std::vector<BitLockerVolume> parseBitLockerVolumes(std::string_view output);

// "partial", "on", "off" or "unknown" for the volumes, judged around the
// system drive (upper-cased, such as C:; empty when not known).
std::string diskEncryptionState(const std::vector<BitLockerVolume>& volumes, std::string_view systemDrive);

// Runs netsh and the PowerShell queries and fills a fresh record from them.
// Missing tools, time-outs and unreadable output leave the starting values;
// nothing is thrown.
Security securityWindows();

}  // namespace kovo::hoststate
