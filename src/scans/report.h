// What every scan does with its document: lists written as null when
// empty, one upload to msp-agent.php, then the summary line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "commands/outcome.h"
#include "portal/reports.h"

namespace kovo::scans {

template <class T>
void listOrNull(JsonWriter& w, std::string_view key, const std::vector<T>& list) {
  w.key(key);
  if (list.empty()) {
    w.nullValue();
  } else {
    w.value(list);
  }
}

// "<failure>: <upload error>" with exit code -1 when the upload fails,
// else the summary with exit code 0.
template <class Report>
commands::Outcome uploadThenSummary(const portal::Config& config, std::string_view action,
                                    const Report& report, std::string_view failure,
                                    std::string summary) {
  if (auto sent = portal::postReportFile(config, "msp-agent.php", action, report); !sent) {
    return {"", -1, Error(std::string(failure) + ": " + sent.error().message())};
  }
  return {std::move(summary), 0, std::nullopt};
}

}  // namespace kovo::scans
