#include "portal/reports.h"

#include <thread>

#include "portal/client.h"

namespace kovo::portal {

namespace {
constexpr int kReportAttempts = 3;
constexpr std::chrono::seconds kFirstRetryWait{2};
}  // namespace

std::vector<Command> pollCmds(const Config& config) {
  auto response = portalHttp().send(portalRequest(config, "GET", kPollEndpoint, "poll"));
  if (!response) return {};
  const Envelope env = decodeEnvelope(response->body).value_or(Envelope{});
  return commandsFromJson(env.data);
}

std::string cutResult(std::string_view result) { return cutWithEllipsis(result, kResultLimitBytes); }

void reportResult(const Config& config, std::int64_t commandId, std::string_view status, int exitCode,
                  std::string_view result) {
  JsonWriter w;
  w.beginObject()
      .field("command_id", commandId)
      .field("exit_code", exitCode)
      .field("result", cutResult(result))
      .field("status", status)
      .endObject();
  (void)portalHttp().send(portalRequest(config, "POST", kAgentEndpoint, "command_result", w.take()));
}

Status postReportJson(const Config& config, std::string_view file, std::string_view action, std::string body) {
  auto wait = kFirstRetryWait;
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kReportAttempts;
    auto response = portalHttp().send(portalRequest(config, "POST", file, action, body));
    if (response) {
      if (response->status < 300) return {};
      if (response->status < 500 || last) return fail("report HTTP " + std::to_string(response->status));
    } else if (last) {
      return fail(response.error());
    }
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

}  // namespace kovo::portal
