// The systemd side of the service wrapper, with the unit folder as a
// parameter: production passes kUnitDirectory, tests a temporary folder with
// a fake systemctl first on PATH. Only portable platform calls are used, so
// the unit text and the parse of `systemctl show` are also checked in the
// Windows test build.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/service.h"

namespace kovo::platform::systemd {

inline constexpr std::string_view kUnitDirectory = "/etc/systemd/system";
inline constexpr std::chrono::milliseconds kSystemctlTimeout{90'000};

inline std::string unitName(std::string_view name) { return std::string(name) + ".service"; }

// The executable of an Exec line: systemd unquotes double quotes with C
// escapes and expands % specifiers even inside them; variables ($) are not
// expanded in the executable, so a dollar stays as it is.
inline std::string quoteExecPath(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";  // a raw line break would end the setting
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string unitFileText(const ServiceDefinition& def, std::string_view executablePath) {
  std::string description = def.displayName;
  if (!def.description.empty()) description += " \xE2\x80\x94 " + def.description;  // em dash
  std::string escaped;
  for (const char c : description) {
    if (c == '%') {
      escaped += "%%";  // Description expands specifiers too
    } else {
      escaped += c == '\n' || c == '\r' ? ' ' : c;
    }
  }
  std::string text = "[Unit]\n";
  text += "Description=" + escaped + "\n";
  text += "\n[Service]\nType=simple\n";
  text += "ExecStart=" + quoteExecPath(executablePath) + "\n";
  text += "Restart=on-failure\nRestartSec=10\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

// The output of `systemctl show -p LoadState,ActiveState,SubState <unit>`.
inline Result<ServiceState> parseShow(std::string_view output) {
  std::string load, active;
  for (const std::string& line : splitLines(output)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "LoadState") load = value;
    if (key == "ActiveState") active = value;
  }
  if (load == "not-found") return fail(std::string(kServiceNotInstalled));
  if (load.empty() || active.empty()) {
    return fail("systemctl show: unexpected output " + kovo::quoted(trimSpace(output)));
  }
  if (active == "active" || active == "reloading" || active == "refreshing") {
    return ServiceState::kRunning;
  }
  if (active == "activating") return ServiceState::kStartPending;
  if (active == "deactivating") return ServiceState::kStopPending;
  if (active == "inactive" || active == "failed" || active == "maintenance") {
    return ServiceState::kStopped;
  }
  return fail("systemctl show: unknown ActiveState " + kovo::quoted(active));
}

inline Result<std::string> systemctl(const std::vector<std::string>& args) {
  std::string command = "systemctl";
  for (const std::string& a : args) command += " " + a;
  ASSIGN_OR_RETURN(
      const ProcessResult r,
      runProcess({"systemctl", args, std::nullopt, OutputCapture::kSeparate, kSystemctlTimeout}));
  if (r.exitStatus != 0 || r.timedOut) {
    std::string text = command + ": " + describeExit(r);
    if (const auto detail = trimSpace(r.errorOutput); !detail.empty()) {
      text += ": " + std::string(detail);
    }
    return fail(text);
  }
  return r.output;
}

inline std::string unitPath(const std::string& unitDir, const std::string& name) {
  return joinPath({unitDir, unitName(name)});
}

inline bool unitExists(const std::string& unitDir, const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(unitPath(unitDir, name)), ec);
}

inline Status install(const ServiceDefinition& def, const std::string& executablePath,
                      const std::string& unitDir) {
  const std::string path = unitPath(unitDir, def.name);
  ASSIGN_OR_RETURN(const CreateOutcome created,
                   createFileExclusive(path, unitFileText(def, executablePath)));
  if (created == CreateOutcome::kExists) return fail("service " + def.name + " already exists");
  // Unit files are world-readable, as systemctl expects for status queries.
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(fs::path(path),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  if (auto r = systemctl({"daemon-reload"}); !r) return fail(r.error());
  if (auto r = systemctl({"enable", unitName(def.name)}); !r) return fail(r.error());
  return {};
}

inline Status uninstall(const std::string& name, const std::string& unitDir) {
  if (!unitExists(unitDir, name)) return fail(std::string(kServiceNotInstalled));
  if (auto r = systemctl({"disable", unitName(name)}); !r) return fail(r.error());
  RETURN_IF_ERROR(removeFile(unitPath(unitDir, name)));
  if (auto r = systemctl({"daemon-reload"}); !r) return fail(r.error());
  return {};
}

inline Status start(const std::string& name, const std::string& unitDir) {
  if (!unitExists(unitDir, name)) return fail(std::string(kServiceNotInstalled));
  if (auto r = systemctl({"start", unitName(name)}); !r) return fail(r.error());
  return {};
}

inline Status stop(const std::string& name, const std::string& unitDir) {
  if (!unitExists(unitDir, name)) return fail(std::string(kServiceNotInstalled));
  if (auto r = systemctl({"stop", unitName(name)}); !r) return fail(r.error());
  return {};
}

inline Result<ServiceState> query(const std::string& name, const std::string& unitDir) {
  if (!unitExists(unitDir, name)) return fail(std::string(kServiceNotInstalled));
  ASSIGN_OR_RETURN(const std::string output,
                   systemctl({"show", "-p", "LoadState,ActiveState,SubState", unitName(name)}));
  return parseShow(output);
}

}  // namespace kovo::platform::systemd
