// Each built-in command's payload as the portal sends it (JSON text), through
// the same decoding the handlers use, and the checks that follow decoding:
// names bound for a command line, deployment URLs and file names, MAC
// addresses for Wake-on-LAN.
#include <algorithm>
#include <cctype>

#include "base/json_parse.h"
#include "base/text.h"
#include "commands/dispatch.h"
#include "commands/host_actions.h"
#include "deploy/payload.h"
#include "deploy/workspace.h"
#include "fuzz_input.h"
#include "netdiscovery/wake_on_lan.h"
#include "shell/handlers.h"

namespace {

using kovo::fuzz::require;

// What reaches a command line must have passed the name rule.
void checkName(const kovo::Result<std::string>& name) {
  if (!name || !kovo::commands::isAcceptableName(*name)) return;
  for (const char c : *name) require(c != '\'' && c != '"' && c != ';' && c != '&', "name rule");
}

void checkDeploy(std::string_view text) {
  auto payload = kovo::deploy::parseDeployPayload(text);
  if (!payload) return;
  const auto fileName = [](const std::string& url) {
    const std::string name = kovo::deploy::fileNameFromUrl(url, "package.bin");
    require(!name.empty(), "a file name always results");
    require(name.find_first_of("/\\:") == std::string::npos,
            "a URL never names a path outside the deployment folder");
    require(name != "." && name != "..", "a URL never names the folder itself");
  };
  fileName(payload->url);
  (void)kovo::deploy::isHttpsUrl(payload->url);
  for (const auto& step : payload->steps) {
    fileName(step.url);
    if (kovo::deploy::isPlainFileName(step.as)) {
      require(step.as.find_first_of("/\\:") == std::string::npos, "a plain name has no separator");
    }
    (void)kovo::deploy::replaceAll(step.args, "{file}", "C:\\dir\\file.msi");
  }
}

// An accepted MAC is its twelve hex digits with separators between them.
void checkMac(std::string_view text) {
  const auto mac = kovo::netdiscovery::parseMACBytes(text);
  if (!mac) {
    require(mac.error().message().starts_with("invalid MAC \""), "refusal text");
    return;
  }
  std::string digits;
  for (const char c : kovo::trimSpace(text)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      require(c == ':' || c == '-' || c == '.' || c == ' ', "only separators besides the digits");
    }
  }
  require(digits == kovo::toHex(std::string_view(reinterpret_cast<const char*>(mac->data()), 6)),
          "the bytes are the digits");
  const auto packet = kovo::netdiscovery::magicPacket(*mac);
  require(std::equal(mac->begin(), mac->end(), packet.end() - 6), "the packet ends in the MAC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, text] = kovo::fuzz::select(data, size, 8);
  if (selector == 5) {
    checkDeploy(text);
    return 0;
  }
  if (selector == 6) {
    checkMac(text);
    return 0;
  }
  auto doc = kovo::parseJson(text);
  if (!doc) return 0;
  if (doc->is_null()) *doc = nlohmann::json::object();
  if (!doc->is_object()) return 0;
  switch (selector) {
    case 0:
      (void)kovo::commands::decodeRunScript(*doc);
      break;
    case 1:
      checkName(kovo::commands::decodeKillProcess(*doc));
      break;
    case 2:
      checkName(kovo::commands::decodeServiceAction(*doc));
      break;
    case 3:
      (void)kovo::shell::decodeShellOpen(*doc);
      break;
    case 4:
      (void)kovo::shell::decodeShellClose(*doc);
      break;
    default:
      if (const auto wake = kovo::netdiscovery::decodeWakeOnLAN(*doc)) {
        checkMac(wake->mac);
        (void)kovo::netdiscovery::wakeDestination(wake->broadcast);
      }
      break;
  }
  return 0;
}
