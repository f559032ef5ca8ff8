#include "core/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace umbra {

std::string ProgramDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string p(buf, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderWritable(const std::string& folder) {
  std::string dir = folder.empty() ? "./" : folder;
  if (dir.back() != '/') dir += '/';
  std::string probe = dir + ".umbrascope-probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string SystemErrorText(int err) {
  char buf[256];
  const char* s = ::strerror_r(err, buf, sizeof buf);  // GNU variant
  return s ? std::string(s) : std::string("error ") + std::to_string(err);
}

namespace {

// The folder part of a path with its trailing '/', or "" for a bare name.
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kTempPrefix[] = ".umbrascope-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kRandomChars = 6;  // mkstemp's XXXXXX

// ".umbrascope-HHHHHHHH-": FNV-1a of the target's file name, so that the
// leftovers of one target can be told from those of its neighbours.
std::string TempPrefixFor(const std::string& target) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : BaseOf(target)) {
    h ^= c;
    h *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(h));
  return std::string(kTempPrefix) + hex + "-";
}

bool SameFile(int fd, const std::string& path) {
  struct stat a{}, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes path when nobody holds its lock; true when it was removed.
bool RemoveIfUnlocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  // the lock is held while unlinking, so a live writer is never caught in between
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

// Whether a process we can see has the file open: the earlier naming of
// temporary files (".NAME.tmp-XXXXXX") came without a lock to ask.
bool OpenByAnyProcess(const struct stat& file) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;  // cannot tell: keep the file
  bool open = false;
  while (!open) {
    const dirent* p = ::readdir(proc);
    if (p == nullptr) break;
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd/";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = ::readdir(fds)) {
      struct stat st{};
      if (f->d_name[0] != '.' && ::stat((fdDir + f->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
          st.st_ino == file.st_ino) {
        open = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return open;
}

}  // namespace

Status RefuseSpecialFile(const std::string& path, unsigned mode, const std::string& shown) {
  const mode_t m = static_cast<mode_t>(mode);
  const char* kind = S_ISDIR(m)    ? "a folder"
                     : S_ISFIFO(m) ? "a named pipe (FIFO)"
                     : S_ISSOCK(m) ? "a socket"
                     : S_ISCHR(m)  ? "a character device"
                     : S_ISBLK(m)  ? "a block device"
                     : S_ISLNK(m)  ? "a symbolic link"
                                   : "a special file";
  const std::string name = shown.empty() || shown == path ? path : shown + " (a link to " + path + ")";
  return Status::Error(name + " is " + std::string(kind) + ", not a regular file");
}

namespace {
Status NotRegular(const std::string& path, mode_t mode) { return RefuseSpecialFile(path, mode); }
}  // namespace

Status ResolveOutputPath(const std::string& path, std::string& resolved) {
  resolved = ResolveOutputTarget(path);
  struct stat st{};
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    resolved.clear();
    return Status::Error(path + " is a loop of symbolic links");
  }
  return Status::OK();
}

Status CheckOutputFileKind(const std::string& path, std::string* resolvedOut) {
  std::string resolved;
  Status s = ResolveOutputPath(path, resolved);
  if (!s.ok()) return s;
  struct stat st{};
  if (::stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return RefuseSpecialFile(resolved, st.st_mode, path);
  if (resolvedOut) *resolvedOut = resolved;
  return Status::OK();
}

Status CheckInputFileKind(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ELOOP) return Status::Error(path + " is a loop of symbolic links");
    return Status::OK();
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return Status::OK();
  return RefuseSpecialFile(path, st.st_mode);
}

std::string ResolveOutputTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on a chain of links
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[4096];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return p;
    std::string link(buf, static_cast<size_t>(n));
    p = link.front() == '/' ? link : DirOf(p) + link;
  }
  return p;
}

Status CreateTempBeside(const std::string& target, std::string& tempPath, int& fd) {
  fd = -1;
  const std::string pattern = DirOf(target) + TempPrefixFor(target) + std::string(kRandomChars, 'X') + kTempSuffix;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int f = ::mkostemps(name.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
    if (f < 0) return Status::Error(SystemErrorText(errno) + ": " + target);
    // Another run's clean-up may have taken the file between its creation and
    // the lock: then it is no longer ours under that name, and we try again.
    if (::flock(f, LOCK_EX) == 0 && SameFile(f, name.data())) {
      tempPath = name.data();
      fd = f;
      return Status::OK();
    }
    ::close(f);
  }
  return Status::Error("cannot create a temporary file beside " + target);
}

int RemoveStaleTemps(const std::string& target) {
  const std::string dir = DirOf(target);
  const std::string prefix = TempPrefixFor(target);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> temps, spills;
  const size_t tempLen = prefix.size() + kRandomChars + std::strlen(kTempSuffix);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < tempLen || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(prefix.size() + kRandomChars, 4, kTempSuffix) != 0)
      continue;
    if (name.size() == tempLen)
      temps.push_back(name);
    else if (name.size() == tempLen + 1 + kRandomChars && name[tempLen] == '.')
      spills.push_back(name);
  }
  ::closedir(d);
  int removed = 0;
  // leftovers of the earlier naming, ".NAME.tmp-XXXXXX" and its zip spill
  // files, which nobody has open any more
  const std::string old = "." + BaseOf(target) + ".tmp-";
  if (DIR* again = ::opendir(dir.empty() ? "." : dir.c_str())) {
    std::vector<std::string> olds;
    while (const dirent* e = ::readdir(again)) {
      const std::string name = e->d_name;
      const size_t rest = name.size() >= old.size() ? name.size() - old.size() : 0;
      if (name.compare(0, old.size(), old) == 0 &&
          (rest == kRandomChars || (rest == 2 * kRandomChars + 1 && name[old.size() + kRandomChars] == '.')))
        olds.push_back(name);
    }
    ::closedir(again);
    for (const std::string& name : olds) {
      struct stat st{};
      if (::lstat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && !OpenByAnyProcess(st))
        removed += ::unlink((dir + name).c_str()) == 0 ? 1 : 0;
    }
  }
  for (const std::string& name : temps) removed += RemoveIfUnlocked(dir + name) ? 1 : 0;
  // A spill file is written while its temporary file is held locked under
  // its name; with that file gone, nobody is writing it.
  for (const std::string& name : spills) {
    struct stat st{};
    if (::lstat((dir + name.substr(0, tempLen)).c_str(), &st) != 0 && errno == ENOENT)
      removed += ::unlink((dir + name).c_str()) == 0 ? 1 : 0;
  }
  return removed;
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
  if (!renamed_ && !temp_.empty()) ::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

Status AtomicFile::Open() {
  std::string resolved;
  if (Status kind = CheckOutputFileKind(target_, &resolved); !kind.ok()) return kind;
  target_ = resolved;
  RemoveStaleTemps(target_);
  Status s = CreateTempBeside(target_, temp_, fd_);
  if (!s.ok()) return s;
  // keep the permissions a new file would get
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st{};
  const mode_t mode = (::stat(target_.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~mask);
  mode_ = mode;
  ::fchmod(fd_, mode);
  return Status::OK();
}

Status AtomicFile::Reopen() {
  if (fd_ < 0) return Status::Error("file not open: " + target_);
  const int fd = ::open(temp_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Status::Error(SystemErrorText(errno) + ": " + target_);
  // Not replaced after all (a zip library with nothing to change leaves the
  // file alone): we hold it already, and a second lock on it would wait for
  // our own.
  struct stat now{}, held{};
  if (::fstat(fd, &now) == 0 && ::fstat(fd_, &held) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
    ::close(fd);
    return Status::OK();
  }
  if (::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, static_cast<mode_t>(mode_)) != 0) {
    const int err = errno;
    ::close(fd);
    return Status::Error(SystemErrorText(err) + ": " + target_);
  }
  // the file replaced: its descriptor (and the lock on it) is of no use now
  ::close(fd_);
  fd_ = fd;
  return Status::OK();
}

Status AtomicFile::Write(const std::string& bytes) {
  if (fd_ < 0) return Status::Error("file not open: " + target_);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(SystemErrorText(errno) + ": " + target_);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Status::OK();
}

Status AtomicFile::Truncate(long long size) {
  if (fd_ < 0) return Status::Error("file not open: " + target_);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
    return Status::Error(SystemErrorText(errno) + ": " + target_);
  return Status::OK();
}

Status AtomicFile::Sync() {
  if (fd_ < 0) return Status::Error("file not open: " + target_);
  if (::fsync(fd_) != 0) return Status::Error(SystemErrorText(errno) + ": " + target_);
  return Status::OK();
}

Status AtomicFile::RenameTo(const std::string& path) {
  if (fd_ < 0) return Status::Error("file not open: " + target_);
  // a device or a link put there since Open is refused, never replaced
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return RefuseSpecialFile(path, st.st_mode);
  // renamed while still locked, so no clean-up takes it on the way
  if (::rename(temp_.c_str(), path.c_str()) != 0) return Status::Error(SystemErrorText(errno) + ": " + path);
  renamed_ = true;
  const int err = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  const std::string dir = DirOf(path);
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (err != 0) return Status::Error(SystemErrorText(err) + ": " + path);
  return Status::OK();
}

Status AtomicFile::Commit() {
  Status s = Sync();
  if (s.ok()) s = RenameTo(target_);
  return s;
}

// ---- OutputLock

namespace {

// ".NAME.lock" beside the file; a name too long for that keeps a hash of it.
std::string LockPathOf(const std::string& file) {
  const std::string base = BaseOf(file);
  constexpr size_t kNameMax = 255;
  if (base.size() + 6 < kNameMax) return DirOf(file) + "." + base + ".lock";
  // ".umbrascope-HHHHHHHH.lock": no temporary file's name (their hash is followed by '-')
  std::string name = TempPrefixFor(file);
  name.back() = '.';
  name += "lock";
  return DirOf(file) + name;
}

// The holder's process id from the lock file (it writes it just after
// taking the lock: a moment's wait covers a reader coming in between).
std::string HolderOf(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) {
      std::string text(buf, static_cast<size_t>(n));
      const size_t end = text.find_first_not_of("0123456789");
      text.resize(end == std::string::npos ? text.size() : end);
      if (!text.empty()) return text;
    }
    ::usleep(5000);
  }
  return "";
}

}  // namespace

OutputLock::~OutputLock() { Release(); }

void OutputLock::Release() {
  if (fd_ < 0) return;
  // removed while still held: see the class comment
  ::unlink(lock_.c_str());
  ::close(fd_);
  fd_ = -1;
  lock_.clear();
}

Status OutputLock::Acquire(const std::string& path) {
  std::string resolved;
  if (Status s = ResolveOutputPath(path, resolved); !s.ok()) return s;
  const std::string lock = LockPathOf(resolved);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return Status::Error(StatusCode::Refused, "cannot lock " + path + ": " + SystemErrorText(errno) + ": " + lock);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::Error(StatusCode::Refused, "cannot lock " + path + ": " + lock + " is not a regular file");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        const std::string holder = HolderOf(fd);
        ::close(fd);
        return Status::Error(StatusCode::Refused, path + " is being written by another run" +
                                                       (holder.empty() ? std::string() : " (process " + holder + ")"));
      }
      ::close(fd);
      return Status::Error(StatusCode::Refused, "cannot lock " + path + ": " + SystemErrorText(err));
    }
    // the holder before us removed the file as we opened it: open again
    if (!SameFile(fd, lock)) {
      ::close(fd);
      continue;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      const int err = errno;
      ::unlink(lock.c_str());
      ::close(fd);
      return Status::Error(StatusCode::Refused, "cannot lock " + path + ": " + SystemErrorText(err) + ": " + lock);
    }
    lock_ = lock;
    fd_ = fd;
    return Status::OK();
  }
  return Status::Error(StatusCode::Refused, "cannot lock " + path + ": its lock file " + lock + " keeps changing");
}

Status ReadWholeFile(const std::string& path, std::string& out, size_t max_bytes, bool* missing) {
  out.clear();
  if (missing) *missing = false;
  const auto tooLarge = [&] {
    return Status::Error("file too large (over " + std::to_string(max_bytes >> 20) + " MiB): " + path);
  };
  // A FIFO would block the open (and the read) until a writer came, a device
  // might never end: only a regular file is opened at all. O_NONBLOCK keeps
  // one swapped in after the check from blocking the open; fstat then refuses it.
  struct stat before{};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return NotRegular(path, before.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && missing) {
      *missing = true;
      return Status::OK();
    }
    if (err == ELOOP) return Status::Error(path + " is a loop of symbolic links");
    return Status::Error(SystemErrorText(err) + ": " + path);
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Status::Error(SystemErrorText(errno) + ": " + path);
  if (!S_ISREG(st.st_mode)) return NotRegular(path, st.st_mode);
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return tooLarge();
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(SystemErrorText(errno) + ": " + path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) return tooLarge();  // grew while we read it
  }
  return Status::OK();
}

}  // namespace umbra
