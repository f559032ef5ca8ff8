#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "core/angles.h"
#include "core/fileutil.h"
#include "model/model.h"
#include "model/planar.h"

namespace umbra {

using json = nlohmann::json;

namespace {

// In the text listing; JSON lists every part.
constexpr std::size_t kPartsShown = 4;

std::vector<PlanarPart> LargestFirst(const PolygonList& polygons) {
  std::vector<PlanarPart> parts;
  parts.reserve(polygons.size());
  for (PolygonView p : polygons) parts.push_back(PolygonAreaNormal(p));
  std::stable_sort(parts.begin(), parts.end(),
                   [](const PlanarPart& a, const PlanarPart& b) { return a.area > b.area; });
  return parts;
}

// Six significant digits in the user's decimal notation, as the other listings.
std::string Fixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v == 0.0 ? 0.0 : v);  // no "-0"
  return buf;
}

// Degrees to six decimals (about 0.1 m on the ground), in the user's notation.
std::string Degrees(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

int CmdObjects(const ObjectsOptions& o) {
  ModelOptions options;
  options.units = o.units;
  Model model;
  // a loop of links, a pipe or a device is named as such, before any reader opens it
  Status st = CheckInputFileKind(o.model);
  if (st.ok()) st = ReadModel(o.model, options, model);
  if (!st.ok()) {
    std::cerr << "umbrascope: " << ConsoleText(st.message()) << "\n";
    return kExitInvalidData;
  }

  if (o.json) {
    json j;
    j["file"] = o.model;
    j["format"] = model.format;
    j["units"] = model.units;
    j["triangles_read"] = model.trianglesRead;
    j["degenerate_dropped"] = model.degenerateDropped;
    j["polygons"] = model.polygonsMerged;
    j["crs"] = model.crs;
    j["site"] = nullptr;
    if (model.site)
      j["site"] = {{"name", model.site->name},
                   {"latitude_deg", model.site->latitudeDeg},
                   {"longitude_deg", model.site->longitudeDeg},
                   {"north_deg", model.site->northRad * kRadToDeg}};
    j["site_elevation"] = model.siteElevation ? json(*model.siteElevation) : json(nullptr);
    j["objects"] = json::array();
    for (const ModelObject& obj : model.objects) {
      json parts = json::array();
      for (const PlanarPart& p : LargestFirst(obj.polygons))
        parts.push_back({{"area", p.area}, {"normal", {p.normal.x, p.normal.y, p.normal.z}}});
      j["objects"].push_back({{"id", obj.id},
                              {"name", obj.name},
                              {"type", obj.type},
                              {"building", obj.building},
                              {"polygons", obj.polygons.size()},
                              {"parts", parts}});
    }
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }

  const std::string area = model.units.empty() ? "square units" : "sq " + model.units;
  std::cout << ConsoleText(o.model) << ": " << model.format << ", "
            << (model.units.empty() ? std::string("units not stated") : "units " + model.units) << "\n"
            << model.objects.size() << (model.objects.size() == 1 ? " object" : " objects") << "\n";
  if (!model.crs.empty()) std::cout << "Coordinate reference system: " << ConsoleText(model.crs) << "\n";
  if (model.site)
    std::cout << "Site \"" << ConsoleText(model.site->name) << "\": latitude " << Degrees(model.site->latitudeDeg)
              << ", longitude " << Degrees(model.site->longitudeDeg) << " (degrees, north and east positive), north "
              << Fixed(model.site->northRad * kRadToDeg) << " degrees counter-clockwise from +x\n";
  if (model.siteElevation)
    std::cout << "Site elevation (the site's RefElevation, not applied to the model's z): "
              << Fixed(*model.siteElevation) << " " << (model.units.empty() ? "units" : model.units) << "\n";
  for (const ModelObject& obj : model.objects) {
    std::cout << "\n" << ConsoleText(obj.id) << "  \"" << ConsoleText(obj.name) << "\"  " << obj.type << "  "
              << obj.polygons.size() << (obj.polygons.size() == 1 ? " polygon" : " polygons")
              << (obj.building.empty() ? std::string() : "  of building " + ConsoleText(obj.building)) << "\n";
    const std::vector<PlanarPart> parts = LargestFirst(obj.polygons);
    for (std::size_t i = 0; i < parts.size() && i < kPartsShown; ++i)
      std::cout << "  area " << Fixed(parts[i].area) << " " << area << ", normal (" << Fixed(parts[i].normal.x)
                << ", " << Fixed(parts[i].normal.y) << ", " << Fixed(parts[i].normal.z) << ")\n";
    if (parts.size() > kPartsShown) std::cout << "  and " << parts.size() - kPartsShown << " more\n";
  }
  std::cout << "\nTriangles read: " << model.trianglesRead << ", degenerate dropped: " << model.degenerateDropped
            << ", polygons after merging: " << model.polygonsMerged << "\n";
  return kExitOk;
}

}  // namespace umbra
