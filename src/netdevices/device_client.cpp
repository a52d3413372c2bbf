#include "netdevices/device_client.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/text.h"

namespace kovo::netdevices {

namespace {

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isIpv6Literal(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string_view shapeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

std::unique_ptr<platform::HttpClient> makeDeviceClient(const portal::NetworkDevice& device,
                                                       const PollSettings& settings, bool cookies) {
  platform::HttpClientOptions options;
  options.timeout = settings.requestTimeout;
  options.verifyTls = device.VerifyTLS != 0;
  options.cookies = cookies;
  options.environmentProxy = false;
  options.followRedirects = false;
  options.maxBodyBytes = settings.maxAnswerBytes;
  return platform::makeHttpClient(options);
}

std::int64_t devicePort(const portal::NetworkDevice& device) {
  return device.Port == 0 ? 443 : device.Port;
}

Status checkDevicePort(std::int64_t port) {
  if (port < 1 || port > 65535) return fail("invalid device port " + std::to_string(port));
  return {};
}

Result<std::string> urlHost(std::string_view host) {
  const auto invalid = [&] {
    // What stands before an "@" is user information, often a password: the
    // error never echoes it, whatever the device's own credentials are.
    std::string shown(host);
    if (const auto at = shown.rfind('@'); at != std::string::npos) shown.replace(0, at, "[redacted]");
    return fail("invalid device host " + kovo::quoted(shown));
  };
  if (host.empty()) return invalid();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    if (!isIpv6Literal(host.substr(1, host.size() - 2))) return invalid();
    return std::string(host);
  }
  if (isIpv6Literal(host)) {
    std::string bracketed(1, '[');
    bracketed.append(host).push_back(']');
    return bracketed;
  }
  for (char c : host) {
    if (!isAlnum(c) && c != '-' && c != '.' && c != '_') return invalid();
  }
  return std::string(host);
}

Result<std::string> deviceOrigin(const portal::NetworkDevice& device) {
  ASSIGN_OR_RETURN(const std::string host, urlHost(device.Host));
  const std::int64_t port = devicePort(device);
  RETURN_IF_ERROR(checkDevicePort(port));
  return "https://" + host + ":" + std::to_string(port);
}

std::string queryEscape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += {'%', kDigits[b >> 4], kDigits[b & 0xf]};
    }
  }
  return out;
}

bool isHeaderSafe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string basicAuthHeader(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair.push_back(':');
  pair.append(password);
  return "Basic " + base64::encode(pair);
}

std::vector<std::string> deviceSecrets(const portal::NetworkDevice& device) {
  std::vector<std::string> secrets;
  for (const std::string* s :
       {&device.Password, &device.APIToken, &device.SnmpAuthPass, &device.SnmpPrivPass}) {
    if (!s->empty()) secrets.push_back(*s);
  }
  return secrets;
}

std::string redactSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  // Longest first, so a secret inside another is not left half replaced.
  std::vector<std::string> forms;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    forms.push_back(secret);
    forms.push_back(queryEscape(secret));
    // quoted() adds the two double quotes around its escapes.
    const std::string q = kovo::quoted(secret);
    if (q.size() > 2) forms.emplace_back(q, 1, q.size() - 2);
  }
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& form : forms) replaceAll(out, form, "[redacted]");
  return out;
}

DeviceHttp::DeviceHttp(std::unique_ptr<platform::HttpClient> client, std::string baseUrl,
                       std::vector<std::string> secrets)
    : client_(std::move(client)), baseUrl_(std::move(baseUrl)), secrets_(std::move(secrets)) {}

Result<platform::HttpResponse> DeviceHttp::send(const DeviceRequest& request) {
  platform::HttpRequest http;
  http.method = request.method;
  http.url = baseUrl_ + request.path;
  http.headers = request.headers;
  http.body = request.body;
  auto response = client_->send(http);
  if (!response) return fail(redact(response.error().message()));
  return response;
}

Result<nlohmann::json> decodeShape(std::string_view body, JsonShape shape) {
  ASSIGN_OR_RETURN(nlohmann::json doc, parseJsonWithoutEcho(body));
  if (shape == JsonShape::kObject && !doc.is_object())
    return fail("want a JSON object, got " + std::string(shapeName(doc)));
  if (shape == JsonShape::kList && !doc.is_array())
    return fail("want a JSON list, got " + std::string(shapeName(doc)));
  return doc;
}

Result<nlohmann::json> DeviceHttp::requestJson(const DeviceRequest& request,
                                               const StepRules& rules) {
  ASSIGN_OR_RETURN(platform::HttpResponse response, send(request));
  const std::string status = std::to_string(response.status);
  if (rules.authRejected && (response.status == 401 || response.status == 403))
    return fail(request.path + " auth rejected (HTTP " + status + ")");
  if (response.status >= 300) return fail(request.path + " HTTP " + status);
  auto doc = decodeShape(response.body, rules.shape);
  if (!doc) return fail(redact(wrap(request.path + " parse", doc.error()).message()));
  return doc;
}

Result<DeviceHttp> openDeviceHttp(const portal::NetworkDevice& device, std::string_view apiPrefix,
                                  const PollSettings& settings, bool cookies) {
  ASSIGN_OR_RETURN(std::string origin, deviceOrigin(device));
  origin.append(apiPrefix);
  return DeviceHttp(makeDeviceClient(device, settings, cookies), std::move(origin),
                    deviceSecrets(device));
}

}  // namespace kovo::netdevices
