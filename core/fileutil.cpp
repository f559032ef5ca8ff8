#include "core/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFile::Open() {
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string tmpl = dir + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) return Status::Error(SystemErrorText(errno) + ": " + target_);
  temp_ = name.data();
  // keep the permissions a new file would get
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st{};
  const mode_t mode = (::stat(target_.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~mask);
  ::fchmod(fd_, mode);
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

Status AtomicFile::Commit() {
  if (fd_ < 0) return Status::Error("file not open: " + target_);
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    return Status::Error(SystemErrorText(errno) + ": " + target_);
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    return Status::Error(SystemErrorText(errno) + ": " + target_);
  committed_ = true;
  return Status::OK();
}

namespace {

Status NotRegular(const std::string& path, mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a named pipe (FIFO)"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "a special file";
  return Status::Error(path + " is " + std::string(kind) + ", not a regular file");
}

}  // namespace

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
