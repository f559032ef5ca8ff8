// A scene file opened as a study: the exchange folder make-exchange would
// write from it, in a temporary folder that lives as long as this object, so
// that a scene and the folder made from it give the same results (a run reads
// the folder's ShStat.ini again for its diagnostic report).
#pragma once

#include <string>
#include <vector>

#include "core/status.h"
#include "core/study.h"
#include "scene/scene.h"

namespace umbra {

// Whether a study argument names a scene file (ends in .json, any case, and
// is not a folder) rather than an exchange folder.
bool IsSceneArgument(const std::string& path);

// The temporary exchange folders of scene studies are
// "umbrascope-scene-PID-XXXXXX" in base ($TMPDIR or /tmp), PID the process
// that made it. Removes those whose process is gone (a run that was killed)
// and returns how many; a folder of a live process, of another user's
// process or named otherwise is left alone.
int RemoveStaleSceneFolders(const std::string& base);

class SceneStudy {
 public:
  SceneStudy() = default;
  ~SceneStudy();
  SceneStudy(const SceneStudy&) = delete;
  SceneStudy& operator=(const SceneStudy&) = delete;

  // Reads the scene at path and the exchange folder made from it into study.
  // The folders that killed runs left behind are removed first.
  // A failure's message starts with the scene file's path.
  Status Open(const std::string& path, Study& study);
  // The temporary exchange folder (with its trailing '/'); empty before Open.
  std::string folder() const { return temp_.empty() ? std::string() : temp_ + "/"; }
  // The scene file and its models: files a run's output must not replace.
  const std::vector<std::string>& sourceFiles() const { return sourceFiles_; }
  // What reading each of its model files gave.
  const std::vector<SceneModel>& models() const { return models_; }
  // The scene's "units" ("" when it gives none) and its faces (empty for a
  // scene of one "surface"), as read.
  const std::string& units() const { return units_; }
  const std::vector<SceneFace>& faces() const { return faces_; }

 private:
  std::string temp_;
  std::vector<std::string> sourceFiles_;
  std::vector<SceneModel> models_;
  std::string units_;
  std::vector<SceneFace> faces_;
};

}  // namespace umbra
