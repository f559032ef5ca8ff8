#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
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
#include "scene/window_planes.h"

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

// The planes of each window (an object whose type names one) that a scene's
// faces would take: its outline, the glazing's inner side, the outer face of
// the wall around it; by object index.
std::vector<std::optional<WindowPlanes>> WindowsOf(const Model& model) {
  std::vector<std::optional<WindowPlanes>> out(model.objects.size());
  for (std::size_t i = 0; i < model.objects.size(); ++i) {
    const ModelObject& w = model.objects[i];
    if (w.type.find("Window") == std::string::npos) continue;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    std::vector<const PolygonList*> hosts;
    for (const ModelObject& o : model.objects) {
      if (o.building != w.building) continue;
      if (o.type.find("Wall") != std::string::npos) hosts.push_back(&o.polygons);
      for (PolygonView poly : o.polygons) {
        for (const point& p : poly) {
          for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
          }
        }
      }
    }
    // the wall whose opening the window fills, where the file says so; every
    // wall where that one has no face around the window (an outer layer
    // modelled as an element of its own)
    const PolygonList* host = nullptr;
    for (const ModelObject& o : model.objects)
      if (!w.hostId.empty() && o.id == w.hostId) host = &o.polygons;
    const std::array<double, 2> middle{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2};
    const WindowSize stated{w.overallWidth, w.overallHeight};
    if (host != nullptr) {
      out[i] = FindWindowPlanes(w.polygons, middle, {host}, stated);
      if (out[i] && out[i]->facadeOffset) out[i]->hostFromOpening = true;
    }
    if (!out[i] || !out[i]->hostFromOpening) out[i] = FindWindowPlanes(w.polygons, middle, hosts, stated);
  }
  return out;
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
    const std::vector<std::optional<WindowPlanes>> windows = WindowsOf(model);
    for (std::size_t k = 0; k < model.objects.size(); ++k) {
      const ModelObject& obj = model.objects[k];
      json parts = json::array();
      for (const PlanarPart& p : LargestFirst(obj.polygons))
        parts.push_back({{"area", p.area}, {"normal", {p.normal.x, p.normal.y, p.normal.z}}});
      j["objects"].push_back({{"id", obj.id},
                              {"name", obj.name},
                              {"type", obj.type},
                              {"building", obj.building},
                              {"polygons", obj.polygons.size()},
                              {"parts", parts}});
      if (const std::optional<WindowPlanes>& w = windows[k]) {
        j["objects"].back()["window"] = {
            {"width", w->width},
            {"height", w->height},
            {"centre", {w->centre.x, w->centre.y, w->centre.z}},
            {"normal", {w->normal.x, w->normal.y, w->normal.z}},
            {"glazing_inner_side", w->innerOffset},
            {"facade", w->facadeOffset ? json(*w->facadeOffset) : json(nullptr)},
            {"size_from", w->sizeFromOverall ? "IfcWindow.OverallWidth/OverallHeight" : "geometry"},
            {"host_wall_from", w->hostFromOpening ? "the opening it fills" : "walls around it"}};
        if (!obj.openingId.empty()) j["objects"].back()["window"]["opening"] = obj.openingId;
        if (!obj.hostId.empty()) j["objects"].back()["window"]["host"] = obj.hostId;
      }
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
  const std::vector<std::optional<WindowPlanes>> windows = WindowsOf(model);
  for (std::size_t k = 0; k < model.objects.size(); ++k) {
    const ModelObject& obj = model.objects[k];
    std::cout << "\n" << ConsoleText(obj.id) << "  \"" << ConsoleText(obj.name) << "\"  " << obj.type << "  "
              << obj.polygons.size() << (obj.polygons.size() == 1 ? " polygon" : " polygons")
              << (obj.building.empty() ? std::string() : "  of building " + ConsoleText(obj.building)) << "\n";
    const std::vector<PlanarPart> parts = LargestFirst(obj.polygons);
    for (std::size_t i = 0; i < parts.size() && i < kPartsShown; ++i)
      std::cout << "  area " << Fixed(parts[i].area) << " " << area << ", normal (" << Fixed(parts[i].normal.x)
                << ", " << Fixed(parts[i].normal.y) << ", " << Fixed(parts[i].normal.z) << ")\n";
    if (parts.size() > kPartsShown) std::cout << "  and " << parts.size() - kPartsShown << " more\n";
    if (const std::optional<WindowPlanes>& w = windows[k]) {
      std::cout << "  window " << Fixed(w->width) << " x " << Fixed(w->height) << ", middle (" << Fixed(w->centre.x)
                << ", " << Fixed(w->centre.y) << ", " << Fixed(w->centre.z) << "), outward normal ("
                << Fixed(w->normal.x) << ", " << Fixed(w->normal.y) << ", " << Fixed(w->normal.z)
                << "); planes found: glazing, its inner side " << Fixed(-w->innerOffset) << " behind, "
                << (w->facadeOffset ? "the wall's outer face " + Fixed(*w->facadeOffset) + " in front"
                                    : std::string("no wall face around it (the facade plane is the glazing's)"))
                << "\n";
      if (w->sizeFromOverall) std::cout << "  size from IfcWindow.OverallWidth/OverallHeight\n";
      if (w->hostFromOpening) std::cout << "  host wall from the opening it fills: " << ConsoleText(obj.hostId) << "\n";
    }
  }
  std::cout << "\nTriangles read: " << model.trianglesRead << ", degenerate dropped: " << model.degenerateDropped
            << ", polygons after merging: " << model.polygonsMerged << "\n";
  return kExitOk;
}

}  // namespace umbra
