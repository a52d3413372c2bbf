// What every HTTP vendor poller shares: the per-poll device client, the
// base URL, and the request step with its status rules.
//
// Each poll builds its own client: no proxy, no redirects (the credential
// headers would follow them to another host), cookies only when asked for,
// certificates verified unless the worklist entry's verify_tls is 0. Every
// error text a DeviceHttp returns has the device's credentials taken out,
// including a transport error that quotes the request address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

inline constexpr std::chrono::milliseconds kDeviceRequestTimeout{15'000};
// A device or controller answers a few megabytes at most (a controller's
// client list); a longer answer fails its request instead of growing the
// agent.
inline constexpr std::uint64_t kMaxDeviceAnswerBytes = 64ull * 1024 * 1024;
inline constexpr std::string_view kMerakiBaseUrl = "https://api.meraki.com/api/v1";
inline constexpr std::string_view kMerakiDashboardHost = "dashboard.meraki.com";

// Values fixed per call; tests shorten the limit and point Meraki at a
// loopback stand-in.
struct PollSettings {
  std::chrono::milliseconds requestTimeout = kDeviceRequestTimeout;  // per whole request
  std::uint64_t maxAnswerBytes = kMaxDeviceAnswerBytes;
  std::string merakiBaseUrl = std::string(kMerakiBaseUrl);
};

std::unique_ptr<platform::HttpClient> makeDeviceClient(const portal::NetworkDevice& device,
                                                       const PollSettings& settings,
                                                       bool cookies = false);

// The port to use: Port, or 443 when it is 0.
std::int64_t devicePort(const portal::NetworkDevice& device);
// "invalid device port N" for a number that is no TCP port: a URL with it
// would fail in the transport, or name another port.
[[nodiscard]] Status checkDevicePort(std::int64_t port);

// "host" or "[v6]" for the URL authority; an error ("invalid device host
// %q") for anything else, which could change what the URL names (a "@",
// "/", "?" or "#" in it). The error shows "[redacted]" for whatever stands
// before an "@".
[[nodiscard]] Result<std::string> urlHost(std::string_view host);

// "https://" + host + ":" + port, or the host's error.
[[nodiscard]] Result<std::string> deviceOrigin(const portal::NetworkDevice& device);

// Query encoding: letters, digits and "-._~" as they are, a blank as "+",
// every other byte %XX.
std::string queryEscape(std::string_view text);

// False for a text with CR, LF or NUL: placed in a header it would end
// the header (or the request) and start another.
bool isHeaderSafe(std::string_view text);
inline constexpr std::string_view kCredentialLineBreak =
    "the device credentials hold a line break or NUL and cannot be sent in a header";

// "Basic " + Base64 of "user:password".
std::string basicAuthHeader(std::string_view user, std::string_view password);

// The texts that must never appear in an error: password, API token and
// SNMP pass phrases of the entry (non-empty ones).
std::vector<std::string> deviceSecrets(const portal::NetworkDevice& device);

// Every occurrence of each secret (as is, query-encoded and as quoted()
// escapes it) replaced by "[redacted]".
std::string redactSecrets(std::string_view text, const std::vector<std::string>& secrets);

struct DeviceRequest {
  std::string method = "GET";
  std::string path;  // after the base URL; the %s of the error texts
  platform::HttpHeaders headers;
  std::optional<std::string> body;
};

enum class JsonShape { kObject, kList, kAny };

struct StepRules {
  JsonShape shape = JsonShape::kObject;
  // 401/403: "%s auth rejected (HTTP %d)"; false: "%s HTTP %d" like the rest.
  bool authRejected = true;
};

class DeviceHttp {
 public:
  DeviceHttp(std::unique_ptr<platform::HttpClient> client, std::string baseUrl,
             std::vector<std::string> secrets);

  // base URL + path. A transport failure is the client's text with the
  // secrets taken out; any status is a response.
  [[nodiscard]] Result<platform::HttpResponse> send(const DeviceRequest& request);

  // The shared request step: transport error; 401/403 auth rejected (when
  // the rules say so); "%s HTTP %d" for 300 and above; below 300 the body
  // decoded as JSON of the wanted shape, else "%s parse: %w".
  [[nodiscard]] Result<nlohmann::json> requestJson(const DeviceRequest& request,
                                                   const StepRules& rules = {});

  std::string redact(std::string_view text) const { return redactSecrets(text, secrets_); }
  const std::string& baseUrl() const { return baseUrl_; }
  void setBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }
  platform::HttpClient& client() { return *client_; }

 private:
  std::unique_ptr<platform::HttpClient> client_;
  std::string baseUrl_;
  std::vector<std::string> secrets_;
};

// The device's client (makeDeviceClient) on deviceOrigin + apiPrefix, with
// the device's secrets; the host's error when it is no host.
[[nodiscard]] Result<DeviceHttp> openDeviceHttp(const portal::NetworkDevice& device,
                                                std::string_view apiPrefix,
                                                const PollSettings& settings, bool cookies = false);

// The body decoded as JSON of the wanted shape; the decoder's text (never
// quoting the body) or "want a JSON object, got array" and the like.
[[nodiscard]] Result<nlohmann::json> decodeShape(std::string_view body, JsonShape shape);

}  // namespace kovo::netdevices
