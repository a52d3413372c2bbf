// Shared pieces of the deployment tests: a private temporary directory for
// everything the code under test creates (checked empty of "kovo-deploy-*"
// afterwards), the fake tools, and a cmd.exe that really runs batch files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/outcome.h"
#include "fake_tools.h"

namespace kovo::deploy {

class DeployTest : public ::testing::Test {
 protected:
  // shutdown, msiexec and powershell are always fakes here: a reboot step
  // must never reach the real tool.
  DeployTest();
  void TearDown() override;

  // Names in the temporary directory that start with "kovo-deploy-".
  std::vector<std::string> leftovers() const;
  const std::string& tempDir() const { return temp_.path(); }

  // The deploy_package handler with this payload.
  commands::Outcome deploy(const std::string& payload) const;

  // Puts a cmd.exe first on PATH that runs its batch file: on Windows the
  // real one (the fakes' folder only holds the tools it calls), elsewhere a
  // stand-in that runs the file with sh after logging it.
  void useRunningCmd();
  // The batch files the stand-in ran, in order (POSIX only; empty on Windows).
  std::vector<std::string> batches() const;

  // Calls to one fake tool, in order.
  std::vector<testing::FakeCall> callsOf(std::string_view tool) const;

  testing::TempDir temp_;
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  testing::ScopedEnv tmp_{"TMP", temp_.path()};
  testing::ScopedEnv tempEnv_{"TEMP", temp_.path()};
  testing::FakeTools tools_;
  std::string batchLog_;
};

// The output document, parsed with its key order; a failed test when it is
// not JSON.
nlohmann::ordered_json document(const commands::Outcome& outcome);

// Keys of an object in document order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object);

bool isWindows();

}  // namespace kovo::deploy
