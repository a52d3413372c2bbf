// kovo-devportal: see cli.h for the commands.
#include "cli.h"

int main(int argc, char** argv) {
  return kovo::devportal::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
