// Parts of the HTTP client that are the same on every OS: the environment
// proxy rules, response header lookup and the body cap's error text.
#include <charconv>
#include <cstdint>

#include "base/text.h"
#include "platform/env.h"
#include "platform/http.h"

namespace kovo::platform {

std::optional<UrlTarget> parseUrlTarget(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlTarget t;
  t.scheme = toLowerAscii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (const auto c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  t.host = toLowerAscii(host);
  if (!t.host.empty() && t.host.back() == '.')
    t.host.pop_back();  // "example.com." is the same host
  t.port = std::string(port);
  if (t.port.empty()) t.port = t.scheme == "https" ? "443" : "80";
  return t;
}

namespace {

std::optional<std::uint32_t> parseIpv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    unsigned octet = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), octet);
    if (ec != std::errc() || end == s.data() || octet > 255) return std::nullopt;
    value = (value << 8) | octet;
    ++parts;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    if (parts < 4) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return value;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  const auto ip = parseIpv4(host);
  return ip && (*ip >> 24) == 127;
}

// One NO_PROXY entry against the target; entries are already trimmed and
// lower case.
bool entryMatches(std::string_view entry, const UrlTarget& t) {
  // An IPv4 range "10.0.0.0/8" applies to hosts written as addresses.
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto net = parseIpv4(entry.substr(0, slash));
    const auto ip = parseIpv4(t.host);
    int bits = -1;
    const std::string_view b = entry.substr(slash + 1);
    std::from_chars(b.data(), b.data() + b.size(), bits);
    if (!net || !ip || bits < 0 || bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*net & mask) == (*ip & mask);
  }
  std::string_view host = entry, port;
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return false;
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
  } else if (const auto c = entry.rfind(':'); c != std::string_view::npos && entry.find(':') == c) {
    host = entry.substr(0, c);
    port = entry.substr(c + 1);
  }
  if (!port.empty() && port != t.port) return false;
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.empty()) return false;
  // ".example.com" covers names below the domain; "example.com" also the
  // domain itself.
  if (host.front() == '.') return std::string_view(t.host).ends_with(host);
  if (t.host == host) return true;
  return t.host.size() > host.size() && std::string_view(t.host).ends_with(host) &&
         t.host[t.host.size() - host.size() - 1] == '.';
}

bool bypassed(const std::string& noProxy, const UrlTarget& t) {
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    std::size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    const std::string entry =
        toLowerAscii(trimSpace(std::string_view(noProxy).substr(start, end - start)));
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, t)) return true;
    start = end + 1;
  }
  return false;
}

std::string firstSet(std::string_view upper, std::string_view lower) {
  std::string v = getEnv(upper).value_or("");
  if (v.empty()) v = getEnv(lower).value_or("");
  return v;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCaseAscii(key, name)) return value;
  }
  return std::nullopt;
}

std::string bodyLimitText(std::uint64_t maxBodyBytes) {
  return "response body exceeds the limit of " + std::to_string(maxBodyBytes) + " bytes";
}

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

std::optional<std::string> proxyForUrl(std::string_view url, const ProxyEnvironment& env) {
  const auto target = parseUrlTarget(url);
  if (!target || target->host.empty()) return std::nullopt;
  std::string proxy;
  if (target->scheme == "https") {
    proxy = std::string(trimSpace(env.httpsProxy));
  } else if (target->scheme == "http") {
    proxy = std::string(trimSpace(env.httpProxy));
  }
  if (proxy.empty() || isLoopback(target->host) || bypassed(env.noProxy, *target)) {
    return std::nullopt;
  }
  // "proxy.corp:3128" means an HTTP proxy.
  if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
  return proxy;
}

}  // namespace kovo::platform
