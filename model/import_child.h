// The reading child's side of ReadModel, shared by the parent
// (import_child.cpp) and the child's program (import_main.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/status.h"
#include "model/model.h"

// Built with the address sanitizer (GCC says so by a macro, Clang by a feature).
#if defined(__SANITIZE_ADDRESS__)
#define UMBRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UMBRA_ASAN 1
#endif
#endif

// Built with the thread sanitizer, whose shadow memory, like the address
// sanitizer's, needs far more address space than any limit.
#if defined(__SANITIZE_THREAD__)
#define UMBRA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UMBRA_TSAN 1
#endif
#endif

namespace umbra {

inline constexpr const char* kImportHelperName = "umbrascope-import";
// The descriptor the child writes its answer to.
inline constexpr int kImportResultFd = 3;
// The child's exit status when an allocation failed under its memory limit.
inline constexpr int kImportExitMemory = 3;

// The child's program: limits.helper, or umbrascope-import beside this
// process's executable.
std::string ImportHelperPath(const ImportLimits& limits);

// Reads the child's answer from fd within `seconds` (then kills it), reaps
// the child and turns its end into the result: the model, its refusal, or a
// refusal naming the file and how the child stopped.
Status ReceiveModel(const std::string& path, pid_t pid, int fd, unsigned seconds, std::uint64_t maxBytes,
                    Model& out);

}  // namespace umbra
