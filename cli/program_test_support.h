// The console tests' way of running the program: in a folder, in the C
// locale, stdin from /dev/null, its exit status and both outputs collected.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/test_support.h"

namespace umbra::testing {

struct ProgramResult {
  int status = -1;  // the exit status; 1000 when the program did not exit (a signal)
  std::string out, err;
};

// Runs the console program built with the tests in dir (which receives
// stdout.txt and stderr.txt) and waits for it.
inline ProgramResult RunProgramIn(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::string cmd = "cd '" + dir.string() + "' && LC_ALL=C '" + std::string(UMBRASCOPE_EXE) + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null >stdout.txt 2>stderr.txt";
  const int raw = std::system(cmd.c_str());
  ProgramResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000;
  r.out = ReadFile((dir / "stdout.txt").string());
  r.err = ReadFile((dir / "stderr.txt").string());
  return r;
}

}  // namespace umbra::testing
