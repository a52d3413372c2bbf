#include "deploy/workspace.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace kovo::deploy {

namespace {

constexpr std::string_view kTruncatedMark = "\n...(truncated)";
constexpr int kNameAttempts = 20;

}  // namespace

std::string truncateOutput(std::string_view output) {
  if (output.size() <= kMaxStoredOutput) return std::string(output);
  std::string cut(output.substr(0, kMaxStoredOutput));
  cut += kTruncatedMark;
  return cut;
}

bool isHttpsUrl(std::string_view url) { return toLowerAscii(url.substr(0, 8)) == "https://"; }

Result<std::string> newTempName() {
  ASSIGN_OR_RETURN(const std::string random, platform::crypto::randomBytes(16));
  return "kovo-deploy-" + toHex(random);
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string fileNameFromUrl(std::string_view url, std::string_view fallback) {
  std::string_view name = url;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (!isPlainFileName(name) || name.find('?') != std::string_view::npos) {
    return std::string(fallback);
  }
  return std::string(name);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start)).append(to);
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

Result<DeployFolder> DeployFolder::create() {
  const std::string temp = platform::tempDirectory();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    ASSIGN_OR_RETURN(const std::string name, newTempName());
    const std::string path = platform::joinPath({temp, name});
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec) continue;
    RETURN_IF_ERROR(platform::createPrivateDirectories(path));
    return DeployFolder(path);
  }
  return fail("mkdir " + platform::joinPath({temp, "kovo-deploy-*"}) + ": no free name");
}

DeployFolder::~DeployFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kovo::deploy
