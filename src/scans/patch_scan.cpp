#include "scans/patch_scan.h"

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "base/text.h"
#include "base/time_format.h"
#include "commands/exec.h"
#include "commands/host_actions.h"
#include "scans/fields.h"
#include "scans/report.h"

namespace kovo::scans {

namespace {

using namespace std::chrono_literals;

constexpr auto kSearchTimeout = 150s;
constexpr auto kInstallTimeout = 35min;
constexpr std::size_t kMaxIdLength = 120;

bool isSafeId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (const unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string joinFields(const std::vector<std::string_view>& fields, std::size_t from,
                       std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '|';
    out.append(fields[i]);
  }
  return out;
}

}  // namespace

const std::string_view kPatchSearchScript =
    "$ErrorActionPreference='SilentlyContinue';$s=New-Object -ComObject Microsoft.Update.Session;"
    "$r=$s.CreateUpdateSearcher().Search('IsInstalled=0 and IsHidden=0');foreach($u in $r.Updates)"
    "{$kb=($u.KBArticleIDs -join ',');$cat=(($u.Categories|ForEach-Object{$_.Name}) -join ',');"
    "$sz=[int]($u.MaxDownloadSize/1MB);Write-Output ($u.Identity.UpdateID+'|'+$kb+'|'+$u.Title+'|'"
    "+$u.MsrcSeverity+'|'+$cat+'|'+$sz)}";

void Patch::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("uid").value(uid);
  w.key("kb").value(kb);
  w.key("title").value(title);
  w.key("severity").value(severity);
  w.key("category").value(category);
  w.key("size_mb").value(size_mb);
  w.endObject();
}

void PatchReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("os").value(os);
  listOrNull(w, "patches", patches);
  w.key("duration_ms").value(duration_ms);
  if (!error.empty()) w.key("error").value(error);
  w.endObject();
}

std::string normSeverity(std::string_view severity) {
  const std::string s = toLowerAscii(trimSpace(severity));
  if (s == "low" || s == "moderate" || s == "important" || s == "critical") return s;
  return "unknown";
}

std::vector<Patch> parsePatchLines(std::string_view output) {
  std::vector<Patch> patches;
  for (const std::string& line : splitLines(output)) {
    // Identity and KB numbers from the left, severity, category and size
    // from the right: a "|" inside a title stays in the title.
    const auto fields = splitFields(line, std::string_view::npos);
    const std::size_t n = fields.size();
    if (n < 6) continue;
    Patch p;
    p.uid = std::string(trimSpace(fields[0]));
    p.kb = std::string(trimSpace(fields[1]));
    if (!p.kb.empty() && !p.kb.starts_with("KB")) p.kb = "KB" + p.kb;
    p.title = std::string(trimSpace(joinFields(fields, 2, n - 3)));
    p.severity = normSeverity(fields[n - 3]);
    p.category = std::string(trimSpace(fields[n - 2]));
    p.size_mb = decimalValue(trimSpace(fields[n - 1])).value_or(0);
    patches.push_back(std::move(p));
  }
  return patches;
}

std::vector<Patch> patchesWindows() {
  return parsePatchLines(commands::runCmd(
      kSearchTimeout, "powershell",
      {"-NoProfile", "-NonInteractive", "-Command", std::string(kPatchSearchScript)}));
}

PatchReport scanPatches() {
  const auto start = std::chrono::steady_clock::now();
  PatchReport report;
  report.patches = patchesWindows();
  report.duration_ms = elapsedMs(start);
  return report;
}

commands::Outcome doPatchScan(const commands::CommandContext& context) {
  const PatchReport report = scanPatches();
  return uploadThenSummary(
      context.config, "patch_report", report, "patch scan ran but report upload failed",
      "reported " + std::to_string(report.patches.size()) + " pending patch(es) in " +
          std::to_string(report.duration_ms) + "ms");
}

std::string patchInstallScript(const std::vector<std::string>& ids) {
  std::string want = "@(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) want += ',';
    want += "'" + ids[i] + "'";
  }
  want += ")";
  return "$ErrorActionPreference='SilentlyContinue';$want=" + want + ";" +
         "$s=New-Object -ComObject Microsoft.Update.Session;"
         "$r=$s.CreateUpdateSearcher().Search('IsInstalled=0');"
         "$coll=New-Object -ComObject Microsoft.Update.UpdateColl;"
         "foreach($u in $r.Updates){if($want -contains "
         "$u.Identity.UpdateID){$u.AcceptEula()|Out-Null;"
         "$coll.Add($u)|Out-Null}};"
         "if($coll.Count -eq 0){Write-Output 'no matching updates';exit 0};"
         "$d=$s.CreateUpdateDownloader();$d.Updates=$coll;$d.Download()|Out-Null;"
         "$i=$s.CreateUpdateInstaller();$i.Updates=$coll;$res=$i.Install();"
         "Write-Output ('installed '+$coll.Count+' update(s); resultCode='+$res.ResultCode+'; "
         "reboot='"
         "+$res.RebootRequired)";
}

commands::Outcome installPatchesWindows(const std::vector<std::string>& ids, bool allowReboot) {
  std::string output =
      commands::runCmdLong(kInstallTimeout, "powershell",
                           {"-NoProfile", "-NonInteractive", "-Command", patchInstallScript(ids)});
  if (allowReboot && output.find("reboot=True") != std::string::npos) {
    (void)commands::rebootHost();
    output += " \xE2\x80\x94 reboot scheduled";
  }
  return {std::move(output), 0, std::nullopt};
}

commands::Outcome installPatches(const std::vector<std::string>& ids, bool allowReboot) {
  if (ids.empty()) return {"", -1, Error("no patch ids")};
  for (const std::string& id : ids) {
    if (!isSafeId(id)) return {"", -1, Error("unsafe patch id " + kovo::quoted(id))};
  }
  return installPatchesWindows(ids, allowReboot);
}

commands::Outcome handlePatchInstall(const nlohmann::json& payload) {
  std::vector<std::string> ids;
  if (const auto kbs = payload.find("kbs"); kbs != payload.end() && !kbs->is_null()) {
    const auto notTexts = [&] {
      return commands::badPayload(
          Error("kbs: want a list of texts, got " + std::string(kbs->type_name())));
    };
    if (!kbs->is_array()) return notTexts();
    for (const auto& id : *kbs) {
      if (!id.is_string()) return notTexts();
      ids.push_back(id.get<std::string>());
    }
  }
  const auto allowReboot = memberBool(payload, "allow_reboot");
  if (!allowReboot) return commands::badPayload(allowReboot.error());
  return installPatches(ids, *allowReboot);
}

}  // namespace kovo::scans
