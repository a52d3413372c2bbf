// Test fixtures: private temporary folders and the fake Windows tools.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovo::testing {

// A new folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;
  std::vector<std::string> entries() const;  // names in the folder, sorted

 private:
  std::string path_;
};

// Sets an environment variable for the object's lifetime (nullopt unsets).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct FakeCall {
  std::string tool;
  std::vector<std::string> args;
  std::string stdinText;
  std::string script;  // content of the file after -File, if any
};

// Installs faketool under tool names in a private bin folder placed first on
// PATH (or alone, with kOnly) and points it at this fixture's scenario and
// call log. See faketool/main.cpp for the rule format.
class FakeTools {
 public:
  enum class PathMode { kPrepend, kOnly };
  explicit FakeTools(PathMode mode = PathMode::kPrepend);
  // For a Windows program that a native test runs under wine: the Windows
  // build's faketool.exe from that bin folder, found through WINEPATH, with
  // the scenario and the call log named by their Z: paths.
  struct ForWine {
    std::string windowsBinDir;
  };
  explicit FakeTools(const ForWine& wine);

  // Installs each name (with the executable suffix of the build).
  void install(std::initializer_list<std::string_view> tools);
  // Appends a rule; earlier rules win.
  void rule(nlohmann::json rule);
  std::vector<FakeCall> calls() const;
  const std::string& binDir() const { return bin_; }

 private:
  void writeScenario() const;

  TempDir dir_;
  std::string bin_;
  std::optional<std::string> wineBinDir_;
  nlohmann::json rules_ = nlohmann::json::array();
  std::optional<ScopedEnv> path_, scenario_, log_;
};

// Whether this Windows test program runs under wine, whose emulation of some
// tables is knowingly incomplete (socket owners, for one).
bool runningUnderWine();

// A program built next to the test executables (the agent, faketool).
std::string siblingExecutable(std::string_view name);

// A native path as a program under wine names it: Z: and backslashes.
std::string winePath(std::string_view path);

}  // namespace kovo::testing
