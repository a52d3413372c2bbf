// Pieces the login-based pollers (MikroTik, SonicWall, UniFi) and the ARP
// collectors share: the device URL, the per-poll client, the request step
// and the readers of loosely typed numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/http.h"
#include "portal/network_device.h"

namespace kovo::netdevices {

// Device answers are read whole; a connection table of a busy router is a
// few tens of megabytes, and nothing a device sends may grow the process
// past this.
inline constexpr std::uint64_t kMaxDeviceAnswerBytes = 64 * 1024 * 1024;

struct DeviceClientOptions {
  std::chrono::milliseconds timeout{15'000};  // per whole request
  bool cookies = false;
};

// No proxy, no redirects (a 3xx is an answer, and credentials never follow
// one elsewhere), certificates verified unless VerifyTLS is 0, bodies
// capped at kMaxDeviceAnswerBytes.
std::unique_ptr<platform::HttpClient> makeDeviceClient(const portal::NetworkDevice& device,
                                                       const DeviceClientOptions& options);

// "https://" + host + ":" + port: the port or fallbackPort when 0. A host
// that would change what the URL names (user information, a path, blanks)
// or a port outside 1..65535 is an error, so no URL, and no error text
// naming one, can carry credentials.
[[nodiscard]] Result<std::string> deviceOrigin(std::string_view host, std::int64_t port,
                                               int fallbackPort);

// "Basic " + base64(user ":" password).
std::string basicAuthorization(std::string_view user, std::string_view password);

enum class AnswerShape { kObject, kList };

// GET origin+path with Accept application/json (and extra headers): a
// transport failure is the client's error; 401/403 give "%s auth rejected
// (HTTP %d)" when authCheck; any other status of 300 or above "%s HTTP %d";
// an answer that is not JSON of the shape "%s parse: %w". %s is path.
[[nodiscard]] Result<nlohmann::json> getJson(platform::HttpClient& client, std::string_view base,
                                             std::string_view path, AnswerShape shape,
                                             bool authCheck,
                                             const platform::HttpHeaders& extra = {});

// The number under the path of keys: a JSON number, or a text that begins
// with a decimal number (after blanks; the rest is ignored). "nan", "inf",
// hexadecimal and anything that reads past the double range are no
// numbers.
std::optional<double> numAt(const nlohmann::json& doc, std::initializer_list<std::string_view> path);

// Toward zero, when the value fits a 64-bit integer; nothing otherwise.
std::optional<std::int64_t> truncToInt64(double value);
std::optional<std::int64_t> intAt(const nlohmann::json& doc,
                                  std::initializer_list<std::string_view> path);

// The decimal number at the start of text (blanks skipped), as numAt reads
// texts.
std::optional<double> leadingDecimal(std::string_view text);

// The number of elements of a top-level JSON list, counted without
// building it; an error when the text is no JSON list.
[[nodiscard]] Result<std::int64_t> countListElements(std::string_view text);

}  // namespace kovo::netdevices
