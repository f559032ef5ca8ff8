// umbrascope-import: reads one model file for the program that started it
// (ReadModel) and writes the result to descriptor 3, under a memory limit
// set here before anything is read. Not meant to be run by hand.
//
//   umbrascope-import --memory BYTES --max-file-bytes N --max-triangles N
//                     [--units U] [--fault KIND] -- FILE
//
// --fault makes the child fail on purpose (segv, abort, alloc, hang,
// garbage), so that the tests can see the parent contain each kind of end.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "model/import_child.h"
#include "model/model.h"

namespace {

// an allocation refused under the limit ends the child at once, with a
// status the parent reads as the memory limit, whichever library asked
void OutOfMemory() { ::_exit(umbra::kImportExitMemory); }

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ParseCount(const char* s, std::uint64_t& v) {
  if (s == nullptr || *s < '0' || *s > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long u = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  v = u;
  return true;
}

[[noreturn]] void Fault(const std::string& kind) {
  if (kind == "segv") std::raise(SIGSEGV);
  if (kind == "abort") std::abort();
  if (kind == "alloc") {
    std::vector<char*> kept;
    for (;;) {
      char* block = new char[1 << 20];
      std::memset(block, 1, 1 << 20);
      kept.push_back(block);
    }
  }
  if (kind == "hang")
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (kind == "garbage") {
    WriteAll(umbra::kImportResultFd, std::string("M\x08\0\0\0\0\0\0\0UMBRMDL1\xff\xff\xff\xff\xff\xff\xff\x7f", 26));
    ::_exit(0);
  }
  ::_exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  umbra::ModelOptions options;
  std::uint64_t memory = 0;
  std::string fault, file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    std::uint64_t v = 0;
    if (a == "--") {
      if (i + 2 != argc) return 2;
      file = argv[i + 1];
      break;
    }
    if (next == nullptr) return 2;
    ++i;
    if (a == "--memory" && ParseCount(next, v)) memory = v;
    else if (a == "--max-file-bytes" && ParseCount(next, v)) options.maxFileBytes = v;
    else if (a == "--max-triangles" && ParseCount(next, v)) options.maxTriangles = static_cast<std::size_t>(v);
    else if (a == "--units") options.units = next;
    else if (a == "--fault") fault = next;
    else return 2;
  }
  if (file.empty()) return 2;

#if !defined(UMBRA_ASAN) && !defined(UMBRA_TSAN)
  // (under the address sanitizer the parent sets the sanitizer's own limit:
  // its shadow memory needs far more address space than any limit; the
  // thread sanitizer's too, and it has no such limit)
  // never above a limit this process was started under (the hard limit
  // cannot be raised)
  rlimit current{};
  if (memory > 0 && ::getrlimit(RLIMIT_AS, &current) == 0) {
    if (current.rlim_max != RLIM_INFINITY && memory > current.rlim_max) memory = current.rlim_max;
    const rlimit limit{memory, memory};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  }
#else
  (void)memory;
#endif
  if (!fault.empty()) Fault(fault);

  umbra::Model model;
  const umbra::Status status = umbra::ReadModelInProcess(file, options, model);
  if (!WriteAll(umbra::kImportResultFd, umbra::EncodeImportResult(status, model))) return 4;
  return 0;
}
