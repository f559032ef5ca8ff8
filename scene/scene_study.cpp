#include "scene/scene_study.h"

#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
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
  return tail == ".json" && !std::filesystem::is_directory(path, ec);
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
    std::string tmpl = (base / "umbrascope-scene-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      return Status::Error("cannot make a temporary folder for " + path + " in " + base.string() + ": " +
                           SystemErrorText(errno));
    temp_ = tmpl;
  }
  const std::string dir = folder();
  st = WriteExchangeFolder(dir, scene.settings, scene.side, scene.surface, scene.group1, scene.group2);
  if (st.ok()) st = ReadExchangeFolder(dir, study);
  if (!st.ok()) return Status::Error(st.code(), path + ": " + st.message());
  ApplySceneTimeZone(scene, study);
  sourceFiles_ = {path};
  sourceFiles_.insert(sourceFiles_.end(), scene.models.begin(), scene.models.end());
  models_ = scene.modelCounts;
  return Status::OK();
}

}  // namespace umbra
