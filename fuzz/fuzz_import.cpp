// The whole model reader, third-party importers included, on mutants of
// real files: our checks, then Assimp or libcitygml, in this process (the
// fuzzer must see their faults). Built once per format, FUZZ_EXT naming the
// extension the bytes are given ("ifc", "gml", "dae", "obj", "glb").
// ReadModelInProcess must end without a crash, a sanitizer report or a leak, and
// refuse with a message naming the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model.h"

#ifndef FUZZ_EXT
#error "FUZZ_EXT names the model format"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // one file per process, in the folder the run gives (tmpfs is quickest)
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz-import-" +
           std::to_string(::getpid()) + "." FUZZ_EXT;
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  umbra::ModelOptions options;
  options.maxFileBytes = std::uintmax_t{4} << 20;
  options.maxTriangles = 200'000;
  umbra::Model model;
  const umbra::Status s = umbra::ReadModelInProcess(path, options, model);
  if (!s.ok() && s.message().rfind(path + ": ", 0) != 0) std::abort();
  if (s.ok() && model.objects.empty()) std::abort();
  return 0;
}
