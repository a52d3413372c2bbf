#include "core/embedded.h"

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "core/cli.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "portal/client.h"

namespace kovo::core {

namespace {

constexpr std::string_view kStartMarker = "KOVOENROLLv1";
constexpr std::string_view kEndMarker = "KOVOENROLLEND";
constexpr std::size_t kTrailerWindow = 65'536;
constexpr std::string_view kServerPrefix = "srv_";

}  // namespace

std::optional<EmbeddedEnrollment> parseTrailer(std::string_view tail) {
  const auto start = tail.rfind(kStartMarker);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = tail.substr(start + kStartMarker.size());
  const auto end = rest.find(kEndMarker);
  if (end == std::string_view::npos) return std::nullopt;
  const auto doc = parseJson(trimSpace(rest.substr(0, end)));
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto token = memberString(*doc, "token");
  const auto server = memberString(*doc, "server");
  if (!token || !server || token->empty()) return std::nullopt;
  return EmbeddedEnrollment{*token, portal::trimTrailingSlashes(*server)};
}

std::optional<EmbeddedEnrollment> parseFileName(std::string_view name) {
  if (name.size() >= 4 && name.ends_with(".exe")) name.remove_suffix(4);
  std::optional<EmbeddedEnrollment> found;
  std::string server;
  while (true) {
    const auto cut = name.find("__");
    const std::string_view part = name.substr(0, cut);
    if (part.starts_with(kEnrollmentTokenPrefix)) {
      if (!found) found.emplace();
      found->token = std::string(part);
    } else if (part.starts_with(kServerPrefix)) {
      const auto decoded = base64::decode(part.substr(kServerPrefix.size()), base64::Alphabet::kUrlSafe,
                                          base64::Padding::kRaw);
      if (decoded) server = portal::trimTrailingSlashes(*decoded);
    }
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 2);
  }
  if (found) found->server = server;
  return found;
}

std::optional<EmbeddedEnrollment> embedFromTrailer(const std::string& executablePath) {
  const auto tail = platform::readFileTail(platform::resolveLinks(executablePath), kTrailerWindow);
  if (!tail) return std::nullopt;
  return parseTrailer(*tail);
}

std::optional<EmbeddedEnrollment> embedFromFilename(const std::string& executablePath) {
  const auto slash = executablePath.find_last_of("/\\");
  return parseFileName(slash == std::string::npos ? std::string_view(executablePath)
                                                  : std::string_view(executablePath).substr(slash + 1));
}

std::optional<EmbeddedEnrollment> loadEmbeddedEnrollment() {
  const auto self = platform::currentExecutablePath();
  if (!self) return std::nullopt;
  if (auto e = embedFromTrailer(*self)) return e;
  return embedFromFilename(*self);
}

}  // namespace kovo::core
