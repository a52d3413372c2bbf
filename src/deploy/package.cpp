#include "deploy/package.h"

#include "base/json_writer.h"
#include "base/text.h"
#include "deploy/download.h"
#include "deploy/payload.h"
#include "deploy/shell.h"
#include "deploy/steps.h"
#include "deploy/workspace.h"
#include "platform/fs.h"

namespace kovo::deploy {

namespace {

commands::Outcome document(DeployClock::time_point start, DeployResult& result, int exitCode) {
  return commands::Outcome{marshalDeploy(start, result), exitCode, std::nullopt};
}

bool blank(std::string_view text) { return trimSpace(text).empty(); }

}  // namespace

void DeployResult::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.field("stage", stage).field("outcome", outcome);
  if (downloadBytes != 0) w.field("download_bytes", downloadBytes);
  if (!sha256Match.empty()) w.field("sha256_match", sha256Match);
  w.field("install_exit", installExit);
  if (!installOut.empty()) w.field("install_out", installOut);
  if (verifyExit != 0) w.field("verify_exit", verifyExit);
  if (!verifyOut.empty()) w.field("verify_out", verifyOut);
  if (rollbackExit != 0) w.field("rollback_exit", rollbackExit);
  if (!rollbackOut.empty()) w.field("rollback_out", rollbackOut);
  w.field("duration_ms", durationMs);
  if (!error.empty()) w.field("error", error);
  w.endObject();
}

std::string marshalDeploy(DeployClock::time_point start, DeployResult& result) {
  result.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(DeployClock::now() - start).count();
  return toJson(result, JsonWriter::Style::kIndented);
}

commands::Outcome doDeployPackage(const commands::CommandContext& context) {
  const auto start = DeployClock::now();
  auto payload = parseDeployPayload(context.command.Payload);
  if (!payload) return commands::Outcome{"", -1, wrap("bad deploy payload", payload.error())};
  if (!payload->steps.empty()) return runDeploySteps(payload->steps, start);
  if (!isHttpsUrl(payload->url)) return commands::Outcome{"", -1, Error("url must be https://")};
  if (blank(payload->installCmd)) return commands::Outcome{"", -1, Error("install_cmd required")};

  DeployResult result;
  result.stage = "download";
  auto folder = DeployFolder::create();
  if (!folder) {
    result.outcome = "failed";
    result.error = folder.error().message();
    return document(start, result, -1);
  }
  const std::string& dir = folder->path();
  const std::string file = platform::joinPath({dir, fileNameFromUrl(payload->url, "package.bin")});

  const auto downloaded = downloadFile(payload->url, file);
  if (!downloaded) {
    result.outcome = "failed";
    result.error = "download failed: " + downloaded.error().message();
    return document(start, result, -1);
  }
  result.downloadBytes = static_cast<std::int64_t>(downloaded->bytes);
  if (payload->sha256.empty()) {
    result.sha256Match = "skipped";
  } else if (equalsIgnoreCaseAscii(payload->sha256, downloaded->sha256)) {
    result.sha256Match = "ok";
  } else {
    result.sha256Match = "mismatch";
    result.outcome = "failed";
    result.error = "sha256 mismatch (expected " + payload->sha256 + " got " + downloaded->sha256 + ")";
    return document(start, result, -1);
  }

  result.stage = "install";
  const std::string install = replaceAll(replaceAll(payload->installCmd, "{file}", file), "{dir}", dir);
  const ShellRun installed = runDeployShell(payload->shell, install, dir, kInstallTimeout);
  result.installOut = truncateOutput(installed.output);
  result.installExit = installed.exitCode;
  if (installed.exitCode != 0) {
    result.outcome = "failed";
    result.error = "install exit=" + std::to_string(installed.exitCode);
    return document(start, result, installed.exitCode);
  }

  if (!blank(payload->verifyCmd)) {
    result.stage = "verify";
    const ShellRun verified = runDeployShell(payload->shell, payload->verifyCmd, dir, kVerifyTimeout);
    result.verifyOut = truncateOutput(verified.output);
    result.verifyExit = verified.exitCode;
    if (verified.exitCode != 0) {
      const std::string verifyText = "verify exit=" + std::to_string(verified.exitCode);
      if (!blank(payload->rollbackCmd)) {
        result.stage = "rollback";
        const ShellRun rolled = runDeployShell(payload->shell, payload->rollbackCmd, dir, kRollbackTimeout);
        result.rollbackOut = truncateOutput(rolled.output);
        result.rollbackExit = rolled.exitCode;
        result.outcome = "rolled_back";
        result.error = verifyText + ", rollback exit=" + std::to_string(rolled.exitCode);
      } else {
        result.outcome = "failed";
        result.error = verifyText + ", no rollback supplied";
      }
      return document(start, result, verified.exitCode);
    }
  }

  result.stage = "done";
  result.outcome = "success";
  return document(start, result, 0);
}

}  // namespace kovo::deploy
