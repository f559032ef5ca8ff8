/*
 * Turns a scene file into a Study by way of the disk: the parsed scene is written out as an
 * exchange folder, and the study is read back from that. The process id in the folder's name lets
 * a later run tell an abandoned folder from one in use. Open makes the folder once per object and
 * reuses it, and the destructor deletes it.
 */
#include "scene/scene_study.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <system_error>

#include "core/fileutil.h"
#include "exchange/intake.h"
#include "scene/scene.h"

namespace umbra {

bool IsSceneArgument(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::error_code ec;
  // A path that does not exist is no directory, so a missing .json still counts as a scene.
  return tail == ".json" && !std::filesystem::is_directory(path, ec);
}

namespace {
constexpr char kScenePrefix[] = "umbrascope-scene-";
}  // namespace

int RemoveStaleSceneFolders(const std::string& base) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int removed = 0;
  const std::string prefix = kScenePrefix;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // PID-XXXXXX: digits, a dash, the six characters mkdtemp chose
    const size_t dash = name.find('-', prefix.size());
    // With "umbrascope-scene-412-a1B2c3" the dash is at 20 and the size is 27.
    if (dash == std::string::npos || dash == prefix.size() || name.size() != dash + 7) continue;
    const std::string digits = name.substr(prefix.size(), dash - prefix.size());
    // Nine digits fit a 32-bit pid, so stol cannot throw.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // gone: no such process; a process of another user answers EPERM and stays
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    // Kept apart from ec, so that one failed removal does not end the scan.
    std::error_code rec;
    if (!it->is_directory(rec) || it->is_symlink(rec)) continue;
    // On failure remove_all returns the largest count, so rec must be checked too.
    if (fs::remove_all(it->path(), rec) > 0 && !rec) ++removed;
  }
  return removed;
}

SceneStudy::~SceneStudy() {
  if (temp_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_, ec);
}

Status SceneStudy::Open(const std::string& path, Study& study) {
  SceneFile scene;
  Status st = ReadSceneFile(path, scene);
  if (!st.ok()) return st;
  if (temp_.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    RemoveStaleSceneFolders(base.string());
    std::string tmpl = (base / (kScenePrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      return Status::Error("cannot make a temporary folder for " + path + " in " + base.string() + ": " +
                           SystemErrorText(errno));
    // Set before anything is written, so the destructor also clears up after a failed write.
    temp_ = tmpl;
  }
  const std::string dir = folder();
  st = WriteExchangeFolder(dir, scene.settings, scene.side, scene.surface, scene.group1, scene.group2);
  if (st.ok()) st = ReadExchangeFolder(dir, study);
  if (!st.ok()) return Status::Error(st.code(), path + ": " + st.message());
  ApplySceneTimeZone(scene, study);
  // Reached only on success: a failed Open keeps the earlier values.
  sourceFiles_ = {path};
  sourceFiles_.insert(sourceFiles_.end(), scene.models.begin(), scene.models.end());
  models_ = scene.modelCounts;
  units_ = scene.units;
  faces_ = std::move(scene.faces);
  return Status::OK();
}

}  // namespace umbra
