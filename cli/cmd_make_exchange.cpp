#include "cli/commands.h"

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "cli/cmd_common.h"
#include "scene/scene.h"
#include "core/fileutil.h"
#include "core/textfmt.h"
#include "exchange/intake.h"

namespace umbra {

int CmdMakeExchange(const std::string& scenePath, const std::string& folderArg) {
  SceneFile scene;
  Status st = ReadSceneFile(scenePath, scene);
  // a scene that is refused, or a model it names that cannot be read, is invalid data
  if (!st.ok()) return ExitFor(st);
  std::error_code ec;
  if (!folderArg.empty()) std::filesystem::create_directories(folderArg, ec);
  if (ec) return Error(folderArg + ": " + ec.message());
  const std::string folder = NormaliseExchangeFolder(folderArg);
  st = WriteExchangeFolder(folder, scene.settings, scene.side, scene.surface, scene.group1, scene.group2);
  if (!st.ok()) return Error(folder + ": " + st.message());
  // the folder must read back as the main program will read it
  Study rs;
  st = ReadExchangeFolder(folder, rs);
  if (!st.ok()) return Error(folder + ": written, but does not read back: " + st.message());
  std::cout << "wrote " << folder << kSettingsFile << ", " << kSurfaceFile << ", " << kGroup1File << ", "
            << kGroup2File << ": face of " << rs.Surface.size() << " vertices, " << rs.Group1.size()
            << " existing and " << rs.Group2.size() << " new polygons\n";
  if (!scene.timeZone.empty()) {
    // the folder holds indices only: say which, and where they fall short of the zone
    std::cout << "time zone " << scene.timeZone << ": zone index " << scene.settings.ZoneIndex << ", ds_start "
              << scene.settings.DS_Start_Ndx << ", ds_end " << scene.settings.DS_End_Ndx << "\n";
    if (!scene.timeZoneMismatch.empty()) {
      std::cerr << "warning: site.time_zone " << scene.timeZone
                << ": the exchange folder's time-zone and daylight-saving rules cannot express the zone's real "
                   "changes (in "
                << scene.timeZoneMismatch
                << "); the folder has the nearest indices, a study of the scene itself uses the zone's own changes\n";
    }
  }
  if (scene.origin != point{}) {
    std::cout << "every coordinate is less (" << FormatFloat(scene.origin.x) << ", " << FormatFloat(scene.origin.y)
              << ", " << FormatFloat(scene.origin.z) << "), the local origin near the face\n";
  }
  return kExitOk;
}

}  // namespace umbra
