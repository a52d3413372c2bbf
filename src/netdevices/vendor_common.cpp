#include "netdevices/vendor_common.h"

#include <charconv>
#include <cmath>

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/text.h"

namespace kovo::netdevices {

namespace {

using nlohmann::json;

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIpv6Literal(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return false;
  for (char c : s) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

// Counts the elements of the outermost list; nothing is kept.
class ListCounter : public nlohmann::json_sax<json> {
 public:
  std::int64_t count = 0;
  bool topIsList = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;

 private:
  bool scalar() {
    if (depth_ == 0) return false;  // a bare value is no list
    if (depth_ == 1) ++count;
    return true;
  }
  bool open(bool list) {
    if (depth_ == 0) {
      if (!list) return false;
      topIsList = true;
    } else if (depth_ == 1) {
      ++count;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<platform::HttpClient> makeDeviceClient(const portal::NetworkDevice& device,
                                                       const DeviceClientOptions& options) {
  platform::HttpClientOptions o;
  o.timeout = options.timeout;
  o.verifyTls = device.VerifyTLS != 0;
  o.cookies = options.cookies;
  o.environmentProxy = false;
  o.followRedirects = false;
  o.maxBodyBytes = kMaxDeviceAnswerBytes;
  return platform::makeHttpClient(o);
}

Result<std::string> deviceOrigin(std::string_view host, std::int64_t port, int fallbackPort) {
  const auto invalid = [&] { return fail("invalid device host " + quoted(host)); };
  if (port < 0 || port > 65535) return fail("invalid device port " + std::to_string(port));
  const std::int64_t effective = port == 0 ? fallbackPort : port;
  std::string authority;
  if (host.empty()) return invalid();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    if (!isIpv6Literal(host.substr(1, host.size() - 2))) return invalid();
    authority = std::string(host);
  } else if (isIpv6Literal(host)) {
    authority = "[" + std::string(host) + "]";
  } else {
    for (char c : host) {
      if (!isAlnum(c) && c != '-' && c != '.' && c != '_') return invalid();
    }
    authority = std::string(host);
  }
  return "https://" + authority + ":" + std::to_string(effective);
}

std::string basicAuthorization(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair.push_back(':');
  pair.append(password);
  return "Basic " + base64::encode(pair);
}

Result<json> getJson(platform::HttpClient& client, std::string_view base, std::string_view path,
                     AnswerShape shape, bool authCheck, const platform::HttpHeaders& extra) {
  platform::HttpRequest request{"GET", std::string(base) + std::string(path), extra, std::nullopt};
  request.headers.emplace_back("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return fail(response.error());
  const std::string where(path);
  const int status = response->status;
  if (authCheck && (status == 401 || status == 403))
    return fail(where + " auth rejected (HTTP " + std::to_string(status) + ")");
  if (status >= 300) return fail(where + " HTTP " + std::to_string(status));
  auto doc = parseJsonWithoutEcho(response->body);
  response->body.clear();
  if (!doc) return fail(wrap(where + " parse", doc.error()));
  if (shape == AnswerShape::kObject && !doc->is_object())
    return fail(where + " parse: want an object, got " + doc->type_name());
  if (shape == AnswerShape::kList && !doc->is_array())
    return fail(where + " parse: want a list, got " + doc->type_name());
  return std::move(*doc);
}

std::optional<double> leadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
    ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t expStart = j;
    while (j < text.size() && isDigit(text[j])) ++j;
    if (j > expStart) i = j;  // "5e" is the number 5 followed by text
  }
  std::string_view number = text.substr(start, i - start);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<double> numAt(const json& doc, std::initializer_list<std::string_view> path) {
  const json* current = &doc;
  for (std::string_view key : path) {
    if (!current->is_object()) return std::nullopt;
    const auto it = current->find(key);
    if (it == current->end()) return std::nullopt;
    current = &*it;
  }
  if (current->is_number()) {
    const double value = current->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  if (current->is_string()) return leadingDecimal(current->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> truncToInt64(double value) {
  // 2^63 is exactly representable; everything below it truncates into range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> intAt(const json& doc, std::initializer_list<std::string_view> path) {
  const auto value = numAt(doc, path);
  if (!value) return std::nullopt;
  return truncToInt64(*value);
}

Result<std::int64_t> countListElements(std::string_view text) {
  ListCounter counter;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &counter);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!ok) {
    if (!counter.error.empty()) return fail(counter.error);
    return fail("want a list");
  }
  if (!counter.topIsList) return fail("want a list");
  return counter.count;
}

}  // namespace kovo::netdevices
