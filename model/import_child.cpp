// ReadModel: the reading in a child process (umbrascope-import), so that a
// crash, an abort, a memory or a time bomb in a library we do not own
// becomes a refusal naming the file instead of taking the program down.
//
// The child is started with posix_spawn, which is safe in a program that
// already has threads (the window's workers); it gets the file's name and
// its limits on its command line, writes its answer to descriptor 3 and
// exits. The parent reads the answer as it comes, within the time limit, and
// kills the child when that runs out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/import_child.h"
#include "model/model.h"

extern char** environ;

namespace umbra {
namespace {

namespace fs = std::filesystem;

ImportLimits& Limits() {
  static ImportLimits limits = DefaultImportLimits();
  return limits;
}

std::string SignalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return "signal " + std::to_string(sig) + (abbrev != nullptr ? std::string(", SIG") + abbrev : std::string());
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The child's environment: this one's, and under the address sanitizer its
// options for a child that has no RLIMIT_AS (the sanitizer's shadow memory
// needs terabytes of address space): a memory limit of its own, and faults
// left to kill the child by their signal.
std::vector<std::string> ChildEnvironment([[maybe_unused]] std::uint64_t memoryBytes) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
#ifdef UMBRA_ASAN
  const std::string extra = "soft_rss_limit_mb=" + std::to_string(std::max<std::uint64_t>(memoryBytes >> 20, 1)) +
                            ":allocator_may_return_null=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
  auto it = std::find_if(env.begin(), env.end(), [](const std::string& s) { return s.rfind("ASAN_OPTIONS=", 0) == 0; });
  if (it == env.end()) env.push_back("ASAN_OPTIONS=" + extra);
  else *it += (it->size() > std::strlen("ASAN_OPTIONS=") ? ":" : "") + extra;
#endif
#ifdef UMBRA_TSAN
  // the thread sanitizer, too, leaves faults to kill the child by their signal
  const std::string tsanExtra = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
  auto ts = std::find_if(env.begin(), env.end(), [](const std::string& s) { return s.rfind("TSAN_OPTIONS=", 0) == 0; });
  if (ts == env.end()) env.push_back("TSAN_OPTIONS=" + tsanExtra);
  else *ts += (ts->size() > std::strlen("TSAN_OPTIONS=") ? ":" : "") + tsanExtra;
#endif
  return env;
}

}  // namespace

ImportLimits DefaultImportLimits() {
  ImportLimits l;
  const std::uint64_t fourGiB = std::uint64_t{4} << 30;
  l.memoryBytes = fourGiB;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) {
    const std::uint64_t physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    l.memoryBytes = std::clamp(physical / 4 * 3, std::uint64_t{512} << 20, fourGiB);
  }
  l.timeFloorSeconds = 120.0;
  l.secondsPerMiB = 10.0;
  return l;
}

void SetImportLimits(const ImportLimits& limits) { Limits() = limits; }
const ImportLimits& CurrentImportLimits() { return Limits(); }

unsigned ImportSeconds(const ImportLimits& limits, std::uintmax_t fileBytes) {
  const double mib = static_cast<double>(fileBytes) / (1024.0 * 1024.0);
  const double s = std::ceil(limits.timeFloorSeconds + limits.secondsPerMiB * mib);
  if (!(s >= 1.0)) return 1;
  return s > 1e6 ? 1'000'000u : static_cast<unsigned>(s);
}

std::string ImportHelperPath(const ImportLimits& limits) {
  if (!limits.helper.empty()) return limits.helper;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(kImportHelperName);
  return (self.parent_path() / kImportHelperName).string();
}

Status ReadModel(const std::string& path, const ModelOptions& options, Model& out) {
  const ImportLimits& limits = CurrentImportLimits();
  // what the child would refuse at once is refused here, without a process
  // (unknown units and extensions, missing files, special files, sizes)
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (ec) return ReadModelInProcess(path, options, out);
  const unsigned seconds = ImportSeconds(limits, bytes);

  const std::string helper = ImportHelperPath(limits);
  std::vector<std::string> args{helper, "--memory", std::to_string(limits.memoryBytes), "--max-file-bytes",
                                std::to_string(options.maxFileBytes), "--max-triangles",
                                std::to_string(options.maxTriangles)};
  if (!options.units.empty()) {
    args.push_back("--units");
    args.push_back(options.units);
  }
  args.insert(args.end(), limits.helperFlags.begin(), limits.helperFlags.end());
  args.push_back("--");
  args.push_back(path);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(limits.memoryBytes);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Status::Error(path + ": cannot start the model reader: " + std::strerror(errno));
  Fd readEnd(fds[0]);
  // above the descriptor the child gets it as, so that the dup2 below
  // always makes a copy without close-on-exec
  Fd writeEnd(::fcntl(fds[1], F_DUPFD_CLOEXEC, kImportResultFd + 1));
  ::close(fds[1]);
  if (writeEnd.get() < 0) return Status::Error(path + ": cannot start the model reader: " + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // the answer on descriptor 3; the libraries' chatter on standard output
  // goes nowhere, reports on standard error stay this program's; nothing
  // else of this process (an output's lock) is handed on
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), kImportResultFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, kImportResultFd + 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.Close();  // the child has its own copy: the end of the answer comes when it exits
  if (rc != 0) return Status::Error(path + ": cannot start the model reader " + helper + ": " + std::strerror(rc));
  return ReceiveModel(path, pid, readEnd.get(), seconds, limits.memoryBytes, out);
}

Status ReceiveModel(const std::string& path, pid_t pid, int fd, unsigned seconds, std::uint64_t maxBytes,
                    Model& out) {
  const std::uint64_t memoryMiB = maxBytes >> 20;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  std::string received;
  bool timedOut = false, tooLong = false, readFailed = false;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      readFailed = true;
      break;
    }
    if (n == 0) break;
    // a child's answer never exceeds the memory it was given
    if (received.size() + static_cast<std::size_t>(n) > maxBytes) {
      tooLong = true;
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  if (timedOut || tooLong || readFailed) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::Error(StatusCode::Internal, path + ": the model reader was lost");
  }
  const std::string stopped = path + ": the model reader stopped";
  if (timedOut) return Status::Error(path + ": the model reader took longer than " + std::to_string(seconds) + " s");
  if (tooLong) return Status::Error(stopped + " (it sent more than " + std::to_string(memoryMiB) + " MiB)");
  if (readFailed) return Status::Error(stopped + " (its answer could not be read)");
  if (WIFSIGNALED(status)) return Status::Error(stopped + " (" + SignalName(WTERMSIG(status)) + ")");
  if (WIFEXITED(status) && WEXITSTATUS(status) == kImportExitMemory)
    return Status::Error(path + ": the model reader exceeded the memory limit of " + std::to_string(memoryMiB) +
                         " MiB");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Status::Error(stopped + " (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
  Status result;
  Model model;
  if (!DecodeImportResult(received, result, model)) return Status::Error(stopped + " (its answer was incomplete)");
  if (result.ok()) out = std::move(model);
  return result;
}

}  // namespace umbra
