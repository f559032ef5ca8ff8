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

// Writes a file that the user keeps so that a failure never leaves a
// truncated file where a good one was: the content goes to a temporary file
// beside the target, which is renamed over the target only on Commit().
// Destroying an uncommitted AtomicFile removes the temporary file.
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
  // Flushes, syncs and renames the temporary file over the target.
  Status Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Reads a whole regular file, refusing anything larger than max_bytes (also
// one that grows past it while being read). When missing is given, a file
// that does not exist sets *missing and gives an ok Status with out empty;
// otherwise it is an error naming the system's text and the path.
Status ReadWholeFile(const std::string& path, std::string& out, size_t max_bytes,
                     bool* missing = nullptr);

}  // namespace umbra
