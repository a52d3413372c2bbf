// The command channel after enrollment: poll, command results and report
// uploads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "portal/command.h"
#include "portal/config.h"

namespace kovo::portal {

inline constexpr std::size_t kResultLimitBytes = 55'000;

// Pending commands; every failure reads as none.
std::vector<Command> pollCmds(const Config& config);

// Longer than the limit: the first 55,000 bytes and "…".
std::string cutResult(std::string_view result);

// Posts one command result; a result that does not arrive is lost.
void reportResult(const Config& config, std::int64_t commandId, std::string_view status,
                  int exitCode, std::string_view result);

// Uploads one compact JSON document, up to three attempts: success below
// 300; "report HTTP %d" at once for 300-499; server errors and transport
// failures are retried after 2 s and then 4 s.
[[nodiscard]] Status postReportJson(const Config& config, std::string_view file,
                                    std::string_view action, std::string body);

template <class Document>
[[nodiscard]] Status postReportFile(const Config& config, std::string_view file,
                                    std::string_view action, const Document& document) {
  return postReportJson(config, file, action, toJson(document));
}

}  // namespace kovo::portal
