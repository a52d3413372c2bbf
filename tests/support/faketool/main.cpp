// faketool: one program installed under any tool name (powershell, netsh,
// wmic, ...) that answers from a scenario file and records each call.
//
//   KOVO_FAKETOOL_SCENARIO  the scenario: {"rules": [rule, ...]}
//   KOVO_FAKETOOL_LOG       one JSON line appended per call:
//                           {"tool","args","stdin","script"}
//
// The first rule that matches answers. Matching (all given keys must hold):
//   "tool"         the name it was started as, without .exe (any when absent)
//   "args"         the exact argument list
//   "args_prefix"  the first arguments
//   "contains"     a text found in the arguments, standard input or script
// Answer (all optional), in this order:
//   "echo_stdin"   copy standard input to standard output as it arrives
//   "no_stdin"     answer at once, without reading standard input
//   "stdout", "stderr" with "stdout_repeat" / "stderr_repeat" (default 1):
//                  written alternately, one piece each round
//   "delay_ms"     then sleep
//   "stdout_after" then write this
//   "exit"         exit status (default 0)
// "stdout_hex" and "stdout_after_hex" give bytes that are not UTF-8 (JSON
// texts cannot hold them) in hexadecimal.
// No matching rule: a message on standard error and exit status 99.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_parse.h"
#include "base/json_writer.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

using nlohmann::json;
using namespace kovo;

std::string toolName(const std::string& argv0) {
  std::string name = argv0.substr(argv0.find_last_of("/\\") + 1);
  if (name.size() > 4) {
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

// rule[key], or the bytes that rule[key + "_hex"] spells.
std::string bytesOf(const json& rule, const std::string& key) {
  if (!rule.contains(key + "_hex")) return rule.value(key, "");
  const std::string hex = rule[key + "_hex"].get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

bool matches(const json& rule, const std::string& tool, const std::vector<std::string>& args,
             const std::string& haystack) {
  if (rule.contains("tool") && rule["tool"].get<std::string>() != tool) return false;
  if (rule.contains("args") && rule["args"].get<std::vector<std::string>>() != args) return false;
  if (rule.contains("args_prefix")) {
    const auto prefix = rule["args_prefix"].get<std::vector<std::string>>();
    if (prefix.size() > args.size() || !std::equal(prefix.begin(), prefix.end(), args.begin())) return false;
  }
  if (rule.contains("contains") && haystack.find(rule["contains"].get<std::string>()) == std::string::npos) {
    return false;
  }
  return true;
}

int run(const std::vector<std::string>& argv) {
  const std::string tool = toolName(argv.empty() ? std::string("faketool") : argv[0]);
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());

  json scenario = json::object();
  if (const auto path = platform::getEnv("KOVO_FAKETOOL_SCENARIO")) {
    if (auto text = platform::readFile(*path)) {
      if (auto doc = parseJson(*text)) scenario = *doc;
    }
  }
  const json rules = scenario.value("rules", json::array());

  // Echo rules stream their input, so find the rule before reading it.
  std::string script;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-File") {
      if (auto text = platform::readFile(args[i + 1])) script = *text;
    }
  }
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  const json* echoRule = nullptr;
  bool readInput = true;
  for (const auto& rule : rules) {
    if (matches(rule, tool, args, joined + script)) {
      if (rule.value("echo_stdin", false)) echoRule = &rule;
      readInput = !rule.value("no_stdin", false);
      break;
    }
  }

  std::string input;
  if (echoRule != nullptr) {
    // Echo each chunk as it arrives: a caller that writes all of its input
    // before reading any output would deadlock here.
    while (true) {
      const std::string chunk = platform::readStandardInputChunk();
      if (chunk.empty()) break;
      platform::writeStandardOutput(chunk);
      input += chunk;
    }
  } else if (readInput) {
    input = platform::readAllStandardInput();
  }

  const json* answer = nullptr;
  for (const auto& rule : rules) {
    if (matches(rule, tool, args, joined + input + "\n" + script)) {
      answer = &rule;
      break;
    }
  }

  if (const auto log = platform::getEnv("KOVO_FAKETOOL_LOG")) {
    JsonWriter w;
    w.beginObject().field("tool", tool).field("args", args).field("stdin", input).field("script", script);
    w.endObject();
    (void)platform::appendFile(*log, w.str() + "\n");
  }

  if (answer == nullptr) {
    platform::writeStandardError("faketool: no rule for " + tool + " " + joined + "\n");
    return 99;
  }
  const std::string out = bytesOf(*answer, "stdout");
  const std::string err = answer->value("stderr", "");
  const int outRepeat = answer->value("stdout_repeat", out.empty() ? 0 : 1);
  const int errRepeat = answer->value("stderr_repeat", err.empty() ? 0 : 1);
  for (int i = 0; i < std::max(outRepeat, errRepeat); ++i) {
    if (i < outRepeat) platform::writeStandardOutput(out);
    if (i < errRepeat) platform::writeStandardError(err);
  }
  if (const int delay = answer->value("delay_ms", 0); delay > 0) {
    platform::sleepFor(std::chrono::milliseconds(delay));
  }
  platform::writeStandardOutput(bytesOf(*answer, "stdout_after"));
  return answer->value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(platform::commandLineArguments(argc, argv));
  } catch (const std::exception& e) {
    platform::writeStandardError(std::string("faketool: bad scenario: ") + e.what() + "\n");
    return 98;
  }
}
