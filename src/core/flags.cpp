#include "core/flags.h"

namespace kovo::core {

namespace {

std::string flagUsage(std::string_view command, const std::vector<FlagSpec>& specs) {
  std::string text = "Usage of " + std::string(command) + ":\n";
  for (const auto& s : specs) text += "  -" + s.name + " string\n    \t" + s.help + "\n";
  return text;
}

}  // namespace

FlagParse parseFlags(std::string_view command, const std::vector<FlagSpec>& specs,
                     const std::vector<std::string>& args) {
  FlagParse parse;
  for (const auto& s : specs) parse.values[s.name] = "";
  const auto failWith = [&](const std::string& message) {
    parse.kind = FlagParse::Kind::kError;
    parse.diagnostic = message + "\n" + flagUsage(command, specs);
    return parse;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first positional argument
    if (arg == "--") break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') return failWith("bad flag syntax: " + args[i]);
    std::string name(arg.substr(0, arg.find('=')));
    if (name == "h" || name == "help") {
      parse.kind = FlagParse::Kind::kHelp;
      parse.diagnostic = flagUsage(command, specs);
      return parse;
    }
    const auto slot = parse.values.find(name);
    if (slot == parse.values.end()) return failWith("flag provided but not defined: -" + name);
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      slot->second = std::string(arg.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      slot->second = args[++i];
    } else {
      return failWith("flag needs an argument: -" + name);
    }
  }
  return parse;
}

}  // namespace kovo::core
