#include "virtualization/remote.h"

#include "base/json_parse.h"
#include "base/text.h"
#include "portal/client.h"
#include "portal/reports.h"
#include "virtualization/report.h"

namespace kovo::virtualization {

namespace {

using nlohmann::json;

// A cluster of some thousand guests answers a few megabytes.
constexpr std::uint64_t kMaxPollAnswerBytes = 32 * 1024 * 1024;

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isIpv6Literal(std::string_view s) {
  const auto zone = s.find('%');
  const std::string_view address = s.substr(0, zone);
  if (address.find(':') == std::string_view::npos) return false;
  for (char c : address) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  if (zone != std::string_view::npos) {
    const std::string_view name = s.substr(zone + 1);
    if (name.empty()) return false;
    for (char c : name) {
      if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
  }
  return true;
}

}  // namespace

Result<std::vector<VMwareTarget>> parseVMwareTargets(std::string_view body) {
  // The answer carries passwords: a parse error must not quote it.
  ASSIGN_OR_RETURN(const json doc, parseJsonWithoutEcho(body));
  std::vector<VMwareTarget> targets;
  if (doc.is_null()) return targets;
  if (!doc.is_object()) return fail("target answer is not an object");
  if (const auto success = doc.find("success");
      success != doc.end() && !success->is_null() && !success->is_boolean())
    return fail("success: want a boolean");
  const auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) return targets;
  if (!data->is_array()) return fail("data: want a list, got " + std::string(data->type_name()));
  for (const json& entry : *data) {
    VMwareTarget t;
    if (!entry.is_null()) {
      if (!entry.is_object())
        return fail("target: want an object, got " + std::string(entry.type_name()));
      ASSIGN_OR_RETURN(t.ID, memberInt(entry, "id"));
      ASSIGN_OR_RETURN(t.Label, memberString(entry, "label"));
      ASSIGN_OR_RETURN(t.Kind, memberString(entry, "kind"));
      ASSIGN_OR_RETURN(t.Host, memberString(entry, "host"));
      ASSIGN_OR_RETURN(t.Port, memberInt(entry, "port"));
      ASSIGN_OR_RETURN(t.Username, memberString(entry, "username"));
      ASSIGN_OR_RETURN(t.Password, memberString(entry, "password"));
      ASSIGN_OR_RETURN(t.VerifyTLS, memberInt(entry, "verify_tls"));
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

std::string classifyPollError(std::string_view errorText) {
  const std::string lower = toLowerAscii(errorText);
  if (lower.find("auth") != std::string::npos) return "auth_failed";
  for (std::string_view word :
       {"unreachable", "no such host", "timeout", "refused", "no route", "session"}) {
    if (lower.find(word) != std::string::npos) return "unreachable";
  }
  return "error";
}

std::unique_ptr<platform::HttpClient> makePollClient(const VMwareTarget& target,
                                                     const RemotePollSettings& settings) {
  platform::HttpClientOptions options;
  options.timeout = settings.requestTimeout;
  options.verifyTls = target.VerifyTLS == 1;
  options.cookies = false;
  options.environmentProxy = false;
  options.followRedirects = false;
  options.maxBodyBytes = kMaxPollAnswerBytes;
  return platform::makeHttpClient(options);
}

Result<std::string> urlHost(std::string_view host) {
  const auto invalid = [&] {
    // What stands before an "@" is user information, often a password.
    std::string shown(host);
    if (const auto at = shown.rfind('@'); at != std::string::npos) shown.replace(0, at, "[redacted]");
    return fail("invalid target host " + kovo::quoted(shown));
  };
  if (host.empty()) return invalid();
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) {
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

std::string pathSegment(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += {'%', kDigits[b >> 4], kDigits[b & 0xf]};
    }
  }
  // "." and ".." would climb the path instead of naming a segment.
  if (out == "." || out == "..") {
    std::string escaped;
    for (std::size_t i = 0; i < out.size(); ++i) escaped += "%2E";
    return escaped;
  }
  return out;
}

commands::Outcome doVMwarePoll(const commands::CommandContext& context,
                               const RemotePollSettings& settings) {
  const portal::Config& config = context.config;
  auto response = portal::portalHttp().send(
      portal::portalRequest(config, "GET", kVirtualizationEndpoint, "vmware_targets"));
  if (!response) return commands::Outcome{"", -1, wrap("fetch vmware targets", response.error())};
  // A refusal (an expired key, a portal fault) is not an empty assignment.
  if (response->status < 200 || response->status >= 300)
    return commands::Outcome{"", -1,
                             Error("fetch vmware targets: " + portal::httpStatusText(*response))};
  const auto targets = parseVMwareTargets(response->body);
  response->body.clear();
  if (!targets) return commands::Outcome{"", 1, Error("parse vmware targets")};
  if (targets->empty())
    return commands::Outcome{"no VMware targets assigned to this probe", 0, std::nullopt};

  std::size_t polled = 0;
  std::vector<std::string> errors;
  for (const VMwareTarget& target : *targets) {
    auto report = target.Kind == "proxmox" ? proxmoxRESTPoll(target, settings)
                                           : vspherePoll(target, settings);
    if (report) {
      (*report)["target_id"] = target.ID;
      if (portal::postReportFile(config, kVirtualizationEndpoint, "vmware_report", *report))
        ++polled;
    } else {
      const std::string& text = report.error().message();
      const json failure{
          {"target_id", target.ID}, {"error", text}, {"status", classifyPollError(text)}};
      (void)portal::postReportFile(config, kVirtualizationEndpoint, "vmware_report", failure);
      errors.push_back(target.Label + ": " + text);
    }
  }
  std::string output = "polled " + std::to_string(polled) + "/" + std::to_string(targets->size()) +
                       " remote target(s)";
  if (!errors.empty()) {
    output += " | errors: ";
    for (std::size_t i = 0; i < errors.size(); ++i) output += (i == 0 ? "" : "; ") + errors[i];
  }
  return commands::Outcome{output, 0, std::nullopt};
}

}  // namespace kovo::virtualization
