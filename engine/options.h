// What the environment chooses for the engine. A program reads it once, at
// start (EngineOptionsFromEnvironment), and makes it the defaults the scans
// and runs start from (SetEngineDefaults); nothing under a run reads the
// environment.
#pragma once

#include <functional>

namespace umbra {

struct EngineOptions {
  // The literal scan instead of the fast one (UMBRASCOPE_REFERENCE_SCAN=1).
  bool referenceScan = false;
  // The threads a run's steps are computed on: UMBRASCOPE_THREADS (1 to 8)
  // when set to a number, else two (one where the machine has a single core).
  int threads = 2;
};

// Reads a variable of the environment: its value, or null when it is not set.
using EnvironmentReader = std::function<const char*(const char* name)>;

// The options the environment gives, read through getenv.
EngineOptions EngineOptionsFromEnvironment(const EnvironmentReader& getenv);
// The same from the process's environment.
EngineOptions EngineOptionsFromEnvironment();

// The defaults every scan context and run starts from: the built-in
// EngineOptions (threads for this machine) until a program sets them. Set
// at start, before any run or scan begins: they are not synchronised.
void SetEngineDefaults(const EngineOptions& options);
const EngineOptions& EngineDefaults();

}  // namespace umbra
