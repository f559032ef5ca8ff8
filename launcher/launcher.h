// The console launcher: starts the main program installed beside it and ends
// at once, whatever happens.
//
// Errors are reported as one line "kind: message"; the launcher's exit code
// is always 0 so that the calling macro never stalls on it.
#pragma once

#include <string>
#include <vector>

namespace umbra {

// File name of the main program in the launcher's folder.
inline constexpr char kMainProgramName[] = "Umbrascope1";

// Result of one launch attempt. error_kind is empty on success and when the
// main program is missing (that case stays silent); otherwise error_kind and
// error_message describe what failed.
struct LaunchResult {
  bool started = false;
  std::string error_kind;
  std::string error_message;
};

// Folder of the running executable, read from /proc/self/exe (never argv[0]
// or the current folder), with its trailing '/'. Empty on failure, with the
// reason in error.
std::string ExecutableFolder(std::string& error);

// Starts folder + kMainProgramName with args as its arguments, each passed
// whole (no shell, no splitting), detached in a session of its own with its
// standard streams on /dev/null, and does not wait for it.
// REQUIRES: folder ends with '/'.
LaunchResult StartMainProgram(const std::string& folder, const std::vector<std::string>& args);

// The whole launcher: the first command-line argument (if any) is passed on
// unchanged; further arguments are ignored. Returns the line to print (empty
// when there is nothing to say).
std::string RunLauncher(int argc, char** argv);

}  // namespace umbra
