#include "fake_tools.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "base/json_parse.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kovo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::mt19937_64 rng{std::random_device{}()};
  const std::string base = platform::tempDirectory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = platform::joinPath({base, "kovo-test-" + std::to_string(rng())});
    std::error_code ec;
    if (fs::create_directory(fs::path(candidate), ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder under " + base);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(fs::path(path_), ec);
}

std::string TempDir::file(std::string_view name) const { return platform::joinPath({path_, name}); }

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(path_), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::getEnv(name_)) {
  if (value) {
    platform::setEnv(name_, *value);
  } else {
    platform::unsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    platform::setEnv(name_, *old_);
  } else {
    platform::unsetEnv(name_);
  }
}

std::string siblingExecutable(std::string_view name) {
  const auto self = platform::currentExecutablePath();
  if (!self) throw std::runtime_error(self.error().message());
  const std::string dir = fs::path(*self).parent_path().string();
  return platform::joinPath({dir, std::string(name) + KOVO_EXE_SUFFIX});
}

FakeTools::FakeTools(PathMode mode) {
  bin_ = dir_.file("bin");
  fs::create_directory(fs::path(bin_));
  std::string path = bin_;
  if (mode == PathMode::kPrepend) {
    if (auto old = platform::getEnv("PATH"); old && !old->empty()) {
      path += platform::pathListSeparator();
      path += *old;
    }
  }
  path_.emplace("PATH", path);
  scenario_.emplace("KOVO_FAKETOOL_SCENARIO", dir_.file("scenario.json"));
  log_.emplace("KOVO_FAKETOOL_LOG", dir_.file("calls.jsonl"));
  writeScenario();
}

FakeTools::FakeTools(const ForWine& wine) : wineBinDir_(wine.windowsBinDir) {
  bin_ = dir_.file("bin");
  fs::create_directory(fs::path(bin_));
  // Wine puts WINEPATH before the PATH of its own registry.
  path_.emplace("WINEPATH", winePath(bin_));
  scenario_.emplace("KOVO_FAKETOOL_SCENARIO", winePath(dir_.file("scenario.json")));
  log_.emplace("KOVO_FAKETOOL_LOG", winePath(dir_.file("calls.jsonl")));
  writeScenario();
}

std::string winePath(std::string_view path) {
  std::string p = "Z:" + std::string(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

void FakeTools::install(std::initializer_list<std::string_view> tools) {
  const fs::path source(wineBinDir_ ? platform::joinPath({*wineBinDir_, "faketool.exe"})
                                    : siblingExecutable("faketool"));
  const std::string suffix = wineBinDir_ ? ".exe" : KOVO_EXE_SUFFIX;
  for (std::string_view tool : tools) {
    const fs::path target(platform::joinPath({bin_, std::string(tool) + suffix}));
    std::error_code ec;
    fs::create_hard_link(source, target, ec);
    if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  }
}

void FakeTools::rule(nlohmann::json r) {
  rules_.push_back(std::move(r));
  writeScenario();
}

void FakeTools::writeScenario() const {
  const nlohmann::json doc = {{"rules", rules_}};
  if (auto s = platform::writePrivateFileAtomic(dir_.file("scenario.json"), doc.dump()); !s) {
    throw std::runtime_error(s.error().message());
  }
}

std::vector<FakeCall> FakeTools::calls() const {
  std::vector<FakeCall> calls;
  const auto text = platform::readFile(dir_.file("calls.jsonl"));
  if (!text) return calls;
  for (const std::string& line : splitLines(*text)) {
    const auto doc = parseJson(line);
    if (!doc) throw std::runtime_error("bad call record: " + doc.error().message());
    calls.push_back(FakeCall{(*doc)["tool"], (*doc)["args"].get<std::vector<std::string>>(),
                             (*doc)["stdin"], (*doc)["script"]});
  }
  return calls;
}

}  // namespace kovo::testing
