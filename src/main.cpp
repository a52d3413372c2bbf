#include "core/cli.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  return kovo::core::runCli(kovo::platform::commandLineArguments(argc, argv));
}
