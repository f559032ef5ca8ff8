/*
 * Parses two environment variables into a fresh options value; the process-wide defaults stay as
 * they were until a caller passes options to SetEngineDefaults.
 */
#include "engine/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace umbra {
namespace {

// An unknown core count is reported as 0 and so gives two threads.
int MachineThreads() { return std::thread::hardware_concurrency() == 1 ? 1 : 2; }

EngineOptions BuiltIn() {
  EngineOptions o;
  o.threads = MachineThreads();
  return o;
}

EngineOptions& Defaults() {
  // Built on first use, so a call during static initialisation also finds it ready.
  static EngineOptions defaults = BuiltIn();
  return defaults;
}

}  // namespace

EngineOptions EngineOptionsFromEnvironment(const EnvironmentReader& getenv) {
  EngineOptions o = BuiltIn();
  const char* reference = getenv("UMBRASCOPE_REFERENCE_SCAN");
  o.referenceScan = reference != nullptr && std::strcmp(reference, "1") == 0;
  if (const char* v = getenv("UMBRASCOPE_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // "12" becomes 8 and "-3" becomes 1; "4x" or an empty value keeps the built-in count.
    if (end != v && *end == '\0') o.threads = static_cast<int>(std::clamp(n, 1L, 8L));
  }
  return o;
}

EngineOptions EngineOptionsFromEnvironment() {
  return EngineOptionsFromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
}

void SetEngineDefaults(const EngineOptions& options) { Defaults() = options; }

const EngineOptions& EngineDefaults() { return Defaults(); }

}  // namespace umbra
