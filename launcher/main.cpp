// UmbrascopeInvoker: starts "Umbrascope1" beside this program with our first
// argument and ends at once. The exit code is always 0.
#include <cstdio>
#include <exception>
#include <string>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
  try {
    const std::string line = umbra::RunLauncher(argc, argv);
    if (!line.empty()) std::printf("%s\n", line.c_str());
  } catch (const std::exception& e) {
    std::printf("LaunchError: %s\n", e.what());
  } catch (...) {
    std::printf("LaunchError: unknown error\n");
  }
  return 0;
}
