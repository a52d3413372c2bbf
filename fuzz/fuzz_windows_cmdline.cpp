// Windows command lines: arguments from the portal are quoted into one
// line, and the line must split back into exactly those arguments, or a
// payload could add an argument of its own. Arguments are the input's
// NUL-separated pieces.
#include <vector>

#include "fuzz_input.h"
#include "platform/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = kovo::fuzz::asText(data, size);
  std::vector<std::string> args;
  for (;;) {
    const auto nul = text.find('\0');
    args.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  const std::string line = kovo::platform::joinWindowsCommandLine("C:\\Tools\\tool.exe", args);
  const std::vector<std::string> back = kovo::platform::splitWindowsCommandLine(line);
  kovo::fuzz::require(!back.empty() && back.front() == "C:\\Tools\\tool.exe", "program first");
  kovo::fuzz::require(std::vector<std::string>(back.begin() + 1, back.end()) == args,
                      "the arguments split back unchanged");
  (void)kovo::platform::splitWindowsCommandLine(kovo::fuzz::asText(data, size));
  return 0;
}
