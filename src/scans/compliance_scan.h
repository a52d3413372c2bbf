// compliance_scan: the "kovo-base-1" baseline of seven Windows security
// settings, one PowerShell query each, rated and scored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/dispatch.h"

namespace kovo::scans {

struct ComplianceCheck {
  std::string id;
  std::string title;
  std::string category;
  std::string severity;
  std::string result;       // "pass", "fail", "error" (or "not_applicable")
  std::string evidence;     // omitted when empty
  std::string remediation;  // omitted when empty

  void writeJson(JsonWriter& w) const;
};

struct ComplianceReport {
  std::string machine_id;
  std::string hostname;
  std::string os = "windows";
  std::string benchmark = "kovo-base-1";
  std::vector<ComplianceCheck> checks;
  int score = 0;
  std::int64_t duration_ms = 0;
  std::string scanned_at;

  void writeJson(JsonWriter& w) const;
};

// How a check reads its query's output.
enum class Rating {
  kExact,      // the trimmed text as it is
  kLowered,    // the trimmed text in lower case
  kZeroCount,  // "0" passes, a positive count fails
};

struct BaselineCheck {
  std::string_view id, title, category, severity;
  std::chrono::seconds timeLimit;
  Rating rating;
  std::vector<std::string_view> pass, fail;
  std::string_view evidenceLabel, remediation, query;
};

// The seven checks in their order.
const std::vector<BaselineCheck>& complianceBaseline();

// "pass", "fail" or "error" for a query's raw output.
std::string rateCheck(const BaselineCheck& check, std::string_view output);

// Passing checks in percent of those that are not "not_applicable".
int complianceScore(const std::vector<ComplianceCheck>& checks);

commands::Outcome doComplianceScan(const commands::CommandContext& context);
ComplianceReport runComplianceChecks();
std::vector<ComplianceCheck> winComplianceChecks();

}  // namespace kovo::scans
