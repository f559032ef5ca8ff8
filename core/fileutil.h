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
// truncated file where a good one was: the content goes to a temporary file
// beside the target (see CreateTempBeside; the leftovers of killed writes to
// the same target are removed first), which is renamed over the target only
// on Commit(). Destroying an AtomicFile that was not renamed removes the
// temporary file.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; its path is tempPath().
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
  // beside the target; the file is then no longer removed.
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
