#include "cli/commands.h"

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "engine/prepare.h"
#include "exchange/report.h"
#include "solar/sitetext.h"

namespace umbra {

using json = nlohmann::json;

int CmdInfo(const std::string& folderArg, bool asJson) {
  Study rs;
  StudyInput input;
  if (!input.Read(folderArg, rs)) return kExitInvalidData;
  if (asJson) {
    json j;
    j["country"] = rs.Country;
    j["city"] = rs.City;
    j["longitude"] = rs.Longitude;
    j["latitude"] = rs.Latitude;
    j["north"] = rs.North;
    j["time_zone"] = rs.TimeZone;
    j["time_zone_text"] = formatTimeZone(rs.TimeZone);
    if (!rs.ZoneName.empty()) j["time_zone_name"] = rs.ZoneName;
    j["daylight_saving"] = DaylightSavingLabel(rs.DS_Start_Ndx, rs.DS_End_Ndx);
    j["real_size"] = rs.RealSize;
    j["surface_vertices"] = rs.Surface.size();
    j["group1_polygons"] = rs.Group1.size();
    j["group2_polygons"] = rs.Group2.size();
    const InPlaneCounts inPlane = CountInFacePlane(rs);
    j["group1_in_face_plane"] = inPlane.group1;
    j["group2_in_face_plane"] = inPlane.group2;
    if (input.fromScene()) {
      json models = json::array();
      for (const SceneModel& m : input.sceneModels()) {
        models.push_back({{"file", m.file},
                          {"format", m.format},
                          {"triangles_read", m.trianglesRead},
                          {"degenerate_dropped", m.degenerateDropped},
                          {"polygons_after_merging", m.polygonsMerged}});
      }
      j["models"] = models;
    }
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }
  std::cout << ConsoleText(LocationCaption(rs.City, rs.Country)) << "\n"
            << PositionLabel(rs.Longitude, rs.Latitude) << "\n"
            << formatTimeZone(rs.TimeZone) << (rs.ZoneName.empty() ? "" : " (" + rs.ZoneName + ")") << "\n"
            << DaylightSavingLabel(rs.DS_Start_Ndx, rs.DS_End_Ndx) << "\n\n";
  for (const SceneModel& m : input.sceneModels()) {
    std::cout << "Model " << ConsoleText(m.file) << " (" << m.format << "): triangles read: " << m.trianglesRead
              << ", degenerate dropped: " << m.degenerateDropped << ", polygons after merging: " << m.polygonsMerged
              << "\n";
  }
  if (!input.sceneModels().empty()) std::cout << "\n";
  std::cout << InPlaneLabel(CountInFacePlane(rs)) << "\n\n";
  for (const std::string& line : ShowDebugData(rs, /*memoIsEmpty=*/true)) std::cout << ConsoleText(line) << "\n";
  return kExitOk;
}

}  // namespace umbra
