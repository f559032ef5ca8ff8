#include "launcher/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace umbra {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Owns the spawn attributes and file actions so every exit path frees them.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A session of its own keeps the child alive when the caller's terminal or
  // process group goes away; /dev/null streams keep it from holding the
  // caller's pipes open, so a caller that reads our output is not kept waiting.
  int Prepare() {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    int rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID);
    if (rc != 0) return rc;
    rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc != 0) return rc;
    rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return rc;
    return posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

std::string ExecutableFolder(std::string& error) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      error = "cannot read /proc/self/exe: " + ErrnoText(errno);
      return {};
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    if (buf.size() >= 65536) {
      error = "the path of the launcher is too long";
      return {};
    }
    buf.resize(buf.size() * 2);
  }
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos) {
    error = "the path of the launcher has no folder: " + buf;
    return {};
  }
  return buf.substr(0, slash + 1);
}

LaunchResult StartMainProgram(const std::string& folder, const std::vector<std::string>& args) {
  LaunchResult result;
  const std::string path = folder + kMainProgramName;

  // A missing main program is not reported: the caller has nothing to act on.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return result;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  int rc = setup.Prepare();
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) {
    if (rc == ENOENT) return result;  // vanished between the check and the start
    result.error_kind = "LaunchError";
    result.error_message = "cannot start " + path + ": " + ErrnoText(rc);
    return result;
  }
  result.started = true;
  return result;
}

std::string RunLauncher(int argc, char** argv) {
  std::string error;
  const std::string folder = ExecutableFolder(error);
  if (folder.empty()) return "LaunchError: " + error;
  std::vector<std::string> args;
  if (argc > 1 && argv[1] != nullptr) args.emplace_back(argv[1]);
  LaunchResult r = StartMainProgram(folder, args);
  if (r.error_kind.empty()) return {};
  std::string line = r.error_kind + ": " + r.error_message;
  // a path may hold line breaks; the report stays one line
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace umbra
