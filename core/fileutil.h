// Small file helpers shared by the readers and writers.
#pragma once

#include <string>

#include "core/status.h"

namespace umbra {

// Folder of the running executable, with its trailing '/'; falls back to
// the current folder ("./") when it cannot be found.
std::string ProgramDir();
bool FileExists(const std::string& path);
// Whether a new file could be created in folder (a probe file is made and removed).
bool FolderWritable(const std::string& folder);
// The system's text for an errno value.
std::string SystemErrorText(int err);

// The file that writing to path changes: a symbolic link is followed to the
// file it names (also when that file does not exist yet), so that the link
// stays a link and its target is replaced. Any other path is returned as is.
std::string ResolveOutputTarget(const std::string& path);
// ResolveOutputTarget that names a loop: a chain of links that never ends
// in a file (the kernel gives up after 40) is "PATH is a loop of symbolic
// links"; resolved is then left empty.
Status ResolveOutputPath(const std::string& path, std::string& resolved);
// "PATH is a character device, not a regular file" (a named pipe, a
// socket, a folder, ...) for a file whose stat mode is mode: what a reader or
// writer says of a file it will not open. shown names the file as the user
// gave it when that differs from the file itself (a link).
Status RefuseSpecialFile(const std::string& path, unsigned mode, const std::string& shown = "");
// Checks the file an output to path would replace: after following links
// it is a regular file or does not exist yet; a device, a named pipe, a
// socket, a folder or a loop of links is refused by name. resolved (when
// given) receives the file that is replaced.
Status CheckOutputFileKind(const std::string& path, std::string* resolved = nullptr);

// An input that cannot be read as a file, named as such: "PATH is a loop of
// symbolic links", "PATH is a named pipe (FIFO), not a regular file", a
// device, a socket. A regular file, a folder and a missing path are ok here
// (their readers say what they make of them).
Status CheckInputFileKind(const std::string& path);

// One writer at a time per output file: a lock file ".NAME.lock" beside the
// file (after links) held under an exclusive flock, with the holder's process
// id in it, for as long as the OutputLock lives. A second Acquire of the same
// file, from any process, is refused at once with "PATH is being written by
// another run (process N)". The holder removes the lock file while it still
// holds the lock; a process that opened it just before locks a file no
// longer there, notices it (another inode stands at the name, or none) and
// opens again, so the removal never lets two writers in. A lock file left by
// a killed run holds no lock and is taken over.
class OutputLock {
 public:
  OutputLock() = default;
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Takes the lock of the file path names (after links). REQUIRES: not held.
  Status Acquire(const std::string& path);
  // The lock file, "" when not held.
  const std::string& lockPath() const { return lock_; }
  // Removes the lock file and lets the lock go (also done by the destructor).
  void Release();

 private:
  std::string lock_;
  int fd_ = -1;
};

// Temporary files of writes that replace target are named
// ".umbrascope-HHHHHHHH-XXXXXX.tmp" beside it: short whatever the target's
// name (HHHHHHHH is a hash of that name, XXXXXX random), and held under an
// exclusive flock for as long as the writer keeps them open.
//
// Creates one such file, locked; fd stays open (and the lock held) until the
// caller closes it.
Status CreateTempBeside(const std::string& target, std::string& tempPath, int& fd);
// Removes the temporary files that earlier writes to target left behind
// (killed runs): those beside it under target's hash whose lock nobody holds,
// and the spill files ("...tmp.XXXXXX") a zip library made from them; also
// those of the earlier naming ".NAME.tmp-XXXXXX" (and ".XXXXXX" after it)
// that no process we can see has open. Returns how many files it removed.
int RemoveStaleTemps(const std::string& target);

// Writes a file that the user keeps so that a failure never leaves a
// truncated file where a good one was: a symbolic link is followed to the
// file it names (which is replaced; the link stays a link), a target that is
// not a regular file is refused (CheckOutputFileKind), and the content goes
// to a temporary file beside the target (see CreateTempBeside; the leftovers of killed writes to
// the same target are removed first), which is renamed over the target only
// on Commit(). Destroying an AtomicFile that was not renamed removes the
// temporary file.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Follows links to the file replaced (target() from then on), refuses a
  // special file, and creates the temporary file; its path is tempPath().
  Status Open();
  const std::string& tempPath() const { return temp_; }
  const std::string& target() const { return target_; }
  // Appends bytes to the temporary file.
  Status Write(const std::string& bytes);
  // Cuts the temporary file to its first size bytes.
  Status Truncate(long long size);
  // Takes over the file that now stands at tempPath() when another writer
  // replaced it with a file of its own (a zip library writes through a spill
  // file and renames that over the one it was given): it is opened, locked
  // and given the permissions Open chose, and Sync, Commit and the clean-up
  // on failure act on it from then on. A file not replaced stays as it is.
  Status Reopen();
  // Flushes and syncs the temporary file.
  Status Sync();
  // Renames the (synced) temporary file to path, which may be another name
  // beside the target; the file is then no longer removed. Something other
  // than a regular file that has come to stand at path meanwhile (a device,
  // a link) is refused, not replaced.
  Status RenameTo(const std::string& path);
  // Sync() then RenameTo(target()).
  Status Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  unsigned mode_ = 0;  // the permissions the file gets
  bool renamed_ = false;
};

// Reads a whole regular file, refusing anything larger than max_bytes (also
// one that grows past it while being read). When missing is given, a file
// that does not exist sets *missing and gives an ok Status with out empty;
// otherwise it is an error naming the system's text and the path.
Status ReadWholeFile(const std::string& path, std::string& out, size_t max_bytes,
                     bool* missing = nullptr);

}  // namespace umbra
