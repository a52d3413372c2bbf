// The portal request conventions shared by every portal call: URLs,
// authentication, JSON bodies, the response envelope and the one shared
// HTTP client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/http.h"
#include "portal/config.h"

namespace kovo::portal {

inline constexpr std::string_view kAgentVersion = "1.26.0";
inline constexpr std::string_view kAgentEndpoint = "msp-agent.php";
inline constexpr std::string_view kPollEndpoint = "msp-agent-poll.php";

// The most of one portal answer the agent reads: a longer answer fails its
// request (an error, never an allocation). 16 MiB holds well over 100,000
// commands; every other answer is a few kilobytes.
inline constexpr std::uint64_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The process-wide portal client: 30 seconds per request, answers of at
// most kMaxAnswerBytes, certificates verified, safe to share between
// threads.
platform::HttpClient& portalHttp();

// server + "/msp/api/" + file + "?action=" + action [+ "&agent_key=" + key].
// The key is appended as stored, unescaped.
std::string portalUrl(std::string_view server, std::string_view file, std::string_view action,
                      std::string_view agentKey = {});
std::string portalUrl(const Config& config, std::string_view file, std::string_view action);

// An authenticated request: the X-Agent-Secret header, and the JSON content
// type when there is a body.
platform::HttpRequest portalRequest(const Config& config, std::string method, std::string_view file,
                                    std::string_view action, std::optional<std::string> body = {});

struct Envelope {
  bool success = false;
  nlohmann::json data = nlohmann::json::object();
  std::string errorMessage;
};

// Members the agent does not know are ignored; members of the wrong type
// read as empty.
[[nodiscard]] Result<Envelope> decodeEnvelope(std::string_view body);

// "HTTP 403 Forbidden": the fallback text of a refusal without a message.
std::string httpStatusText(const platform::HttpResponse& response);

// The first limit bytes and "…" when longer (bytes, not characters).
std::string cutWithEllipsis(std::string_view text, std::size_t limit);

// The first 200 bytes and "…" when longer; for quoting bodies in errors.
std::string cutBody(std::string_view body);

// As cutBody, but the quote ends before the first mention of a credential
// member ("agent_secret", "command_signing_key"): a broken answer may still
// carry them, and error texts end up in logs.
std::string cutBodyBeforeCredentials(std::string_view body);

std::string trimTrailingSlashes(std::string_view url);

}  // namespace kovo::portal
