#include "scene/scene.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/angles.h"
#include "core/datetime.h"
#include "core/fileutil.h"
#include "core/geometry.h"
#include "core/textfmt.h"
#include "model/georef.h"
#include "model/model.h"
#include "model/planar.h"
#include "scene/timezone.h"
#include "solar/tzdb.h"
#include "scene/window_planes.h"

namespace umbra {
namespace {

using json = nlohmann::json;

// Thrown inside the parser only; ParseScene turns it into a Status.
struct SceneError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw SceneError{path + ": " + what};
}

std::string Child(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}
std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

void RequireObject(const json& j, const std::string& path, std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path.empty() ? "scene" : path, "must be an object");
  for (const auto& item : j.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || item.key() == k;
    if (!ok) Fail(Child(path, item.key()), "unknown field");
  }
}

const json& Required(const json& obj, const std::string& path, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) Fail(Child(path, key), "missing");
  return *it;
}

double Number(const json& j, const std::string& path, int realSize) {
  if (!j.is_number()) Fail(path, "must be a number");
  double v = j.get<double>();
  if (!std::isfinite(v)) Fail(path, "must be a finite number");
  // The exchange files hold singles when real_size is 4.
  if (realSize == 4 && std::fabs(v) > FLT_MAX) Fail(path, "does not fit a 4-byte real");
  return v;
}

int Integer(const json& j, const std::string& path, int lo, int hi) {
  double v = 0;
  if (j.is_number_integer()) {
    v = static_cast<double>(j.get<long long>());
  } else if (j.is_number_float() && std::trunc(j.get<double>()) == j.get<double>()) {
    v = j.get<double>();
  } else {
    Fail(path, "must be a whole number");
  }
  if (v < lo || v > hi) {
    Fail(path, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int>(v);
}

std::string Text(const json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "must be a text");
  return j.get<std::string>();
}

// The exchange folder's range of coordinates (kMaxCoordinate), checked here so
// that the message names the scene's field rather than a byte of a file.
double Coordinate(const json& j, const std::string& path, int realSize) {
  const double v = Number(j, path, realSize);
  if (std::fabs(v) > kMaxCoordinate) {
    Fail(path, "must be from -" + std::string(kMaxCoordinateText) + " to " + kMaxCoordinateText + " (model units)");
  }
  return v;
}

point Point(const json& j, const std::string& path, int realSize) {
  if (!j.is_array() || j.size() != 3) Fail(path, "must be a point [x, y, z]");
  return point{Coordinate(j[0], Index(path, 0), realSize), Coordinate(j[1], Index(path, 1), realSize),
               Coordinate(j[2], Index(path, 2), realSize)};
}

pntarr Polygon(const json& j, const std::string& path, int realSize, size_t minVertices) {
  if (!j.is_array()) Fail(path, "must be a list of points");
  if (j.size() < minVertices) {
    Fail(path, "needs at least " + std::to_string(minVertices) + " vertices");
  }
  // the group files count vertices in a signed 16-bit field
  if (j.size() > 32767) Fail(path, "has more than 32767 vertices");
  pntarr out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) out.push_back(Point(j[i], Index(path, i), realSize));
  return out;
}

// Derived geometry (a box's corners, a placed model's vertices) within the
// exchange files' limits: a vertex beyond them is refused, never dropped.
void CheckFits(PolygonView polygon, const std::string& path, int realSize) {
  if (polygon.size() > 32767) Fail(path, "a polygon has more than 32767 vertices");
  for (size_t i = 0; i < polygon.size(); ++i) {
    const point& p = polygon[i];
    for (int a = 0; a < 3; ++a) {
      if (realSize == 4 && std::fabs(p[a]) > FLT_MAX) Fail(path, "does not fit 4-byte reals");
      if (!(std::fabs(p[a]) <= kMaxCoordinate)) {
        Fail(path, "a vertex lies at (" + FormatFloat(p.x) + ", " + FormatFloat(p.y) + ", " + FormatFloat(p.z) +
                       "): every coordinate must be from -" + kMaxCoordinateText + " to " +
                       kMaxCoordinateText + " (model units)");
      }
    }
  }
}

// What the parser carries from field to field: the scene's own settings, the
// models read so far (one read per file) and the face's object, which casts
// no shadow on itself.
struct Context {
  std::string folder;
  int realSize = 8;
  std::string units;  // the scene's
  std::map<std::string, Model> models;  // by the file's canonical path
  std::vector<std::string> opened;      // as opened
  std::vector<SceneModel> counts;       // in the same order
  std::map<std::string, std::string> fieldOf;  // by canonical path: the field that first named it
  std::string faceModel, faceObject;    // set when the face comes from a model
  // The scene's CRS, into which every model in another CRS is moved once it
  // is decided (crsDecided); empty for a scene without one.
  std::string crs;
  std::string crsFrom;  // where it came from, for messages
  bool crsDecided = false;
  double northRad = 0;  // the scene's true north, counter-clockwise from +x
};

// A model item's file, read once, and the transform from its frame into the
// scene's: scaled to the scene's unit, turned about z, then moved.
struct Placed {
  std::string file, key;  // as opened; canonical, another spelling of the same file is the same model
  const Model* model = nullptr;
  double scale = 1.0, cosA = 1.0, sinA = 0.0;
  point offset;

  point Apply(const point& p) const {
    const double x = p.x * scale, y = p.y * scale, z = p.z * scale;
    return {x * cosA - y * sinA + offset.x, x * sinA + y * cosA + offset.y, z + offset.z};
  }
};

const char kUnitWords[] = "m, cm, mm, in or ft";

// A model in a CRS other than the scene's, moved into the scene's; an IFC
// model placed there by its own site; any other model without a CRS, or
// every model of a scene without one, taken as it is.
void IntoSceneCrs(const Context& c, Model& m, const std::string& mpath) {
  if (c.crs.empty()) return;
  Status st;
  if (m.crs.empty() && m.site) {
    st = PlaceModelBySite(m, c.crs);
  } else if (m.crs.empty() || HorizontalCrsName(m.crs) == HorizontalCrsName(c.crs)) {
    return;
  } else {
    st = TransformModelCrs(m, c.crs);
  }
  if (!st.ok()) Fail(mpath, st.message() + " (the scene's CRS is " + c.crsFrom + ")");
}

// The model file a field names, read once however often the scene uses it.
// file and key are set to its path as opened and its canonical path.
const Model& LoadModel(Context& c, const json& field, const std::string& mpath, std::string& file, std::string& key) {
  const std::string name = Text(field, mpath);
  if (name.empty()) Fail(mpath, "must name a model file");
  const std::filesystem::path given(name);
  file = given.is_absolute() || c.folder.empty() ? name : (std::filesystem::path(c.folder) / given).string();
  std::error_code ec;
  key = std::filesystem::weakly_canonical(file, ec).string();
  if (ec) key = file;
  auto found = c.models.find(key);
  if (found == c.models.end()) {
    Model m;
    const Status st = ReadModel(file, ModelOptions{}, m);
    if (!st.ok()) Fail(mpath, st.message());
    if (c.crsDecided) IntoSceneCrs(c, m, mpath);
    c.counts.push_back(SceneModel{file, m.format, m.trianglesRead, m.degenerateDropped, m.polygonsMerged, m.units});
    found = c.models.emplace(key, std::move(m)).first;
    c.opened.push_back(file);
    c.fieldOf.emplace(key, mpath);
  }
  return found->second;
}

// The scene's CRS: its "crs" field, else the CRS of the model the face comes
// from, else that of the first model with one (the faces' models, the site's,
// then both groups in order). Models read to decide are moved into it.
void DecideCrs(Context& c, const json& root) {
  if (auto it = root.find("crs"); it != root.end()) {
    c.crs = Text(*it, "crs");
    CrsUnit unit;
    if (const Status st = ProjectedCrsUnit(c.crs, unit); !st.ok()) Fail("crs", st.message());
    c.crsFrom = "its \"crs\"";
  } else {
    std::vector<std::pair<const json*, std::string>> candidates;  // a model field and its path
    const auto add = [&](const json& item, const std::string& path) {
      if (item.is_object() && item.contains("model")) candidates.emplace_back(&item["model"], Child(path, "model"));
    };
    if (auto it = root.find("surface"); it != root.end()) add(*it, "surface");
    if (auto it = root.find("faces"); it != root.end() && it->is_array())
      for (size_t i = 0; i < it->size(); ++i) add((*it)[i], Index("faces", i));
    if (auto it = root.find("site"); it != root.end() && it->is_object() && it->contains("from_model"))
      candidates.emplace_back(&(*it)["from_model"], "site.from_model");
    for (const char* g : {"group1", "group2"}) {
      if (auto it = root.find(g); it != root.end() && it->is_array())
        for (size_t i = 0; i < it->size(); ++i) add((*it)[i], Index(g, i));
    }
    for (const auto& [field, path] : candidates) {
      std::string file, key;
      const Model& m = LoadModel(c, *field, path, file, key);
      if (!m.crs.empty()) {
        c.crs = m.crs;
        c.crsFrom = "that of " + path;
        break;
      }
    }
  }
  c.crsDecided = true;
  for (auto& [key, m] : c.models) IntoSceneCrs(c, m, c.fieldOf[key]);
}

Placed PlaceModel(Context& c, const json& item, const std::string& here) {
  Placed out;
  const std::string mpath = Child(here, "model");
  out.model = &LoadModel(c, Required(item, here, "model"), mpath, out.file, out.key);

  // the model's unit: the file's own (read as metres), else the item's, else none
  std::string from = out.model->units;
  std::string fromField = mpath;
  if (auto it = item.find("units"); it != item.end()) {
    const std::string upath = Child(here, "units");
    const std::string u = Text(*it, upath);
    if (UnitInMetres(u) == 0.0) Fail(upath, std::string("must be one of ") + kUnitWords);
    if (from.empty()) {
      from = u;
      fromField = upath;
    }
  }
  if (!from.empty() && from != c.units) {
    const double to = UnitInMetres(c.units);
    if (to == 0.0) {
      Fail(fromField, "the model is in " + from +
                          (c.units.empty() ? std::string(" but the scene gives no \"units\" to convert it into (") +
                                                 kUnitWords + ")"
                                           : " but the scene's \"units\" (\"" + c.units + "\") is not one of " +
                                                 kUnitWords + ", so it cannot be converted"));
    }
    out.scale = UnitInMetres(from) / to;
  }
  if (auto it = item.find("offset"); it != item.end()) out.offset = Point(*it, Child(here, "offset"), 8);
  if (auto it = item.find("rotation_deg"); it != item.end()) {
    const double a = DegToRad(Number(*it, Child(here, "rotation_deg"), 8));
    out.cosA = std::cos(a);
    out.sinA = std::sin(a);
  }
  return out;
}

bool Names(const ModelObject& o, const std::string& n) { return o.id == n || o.name == n; }

// A list of object ids or names; each must name an object of the model.
std::vector<std::string> ObjectList(const json& j, const std::string& path, const Placed& placed) {
  if (!j.is_array()) Fail(path, "must be a list of object ids or names");
  std::vector<std::string> out;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string n = Text(j[i], Index(path, i));
    bool any = false;
    for (const ModelObject& o : placed.model->objects) any = any || Names(o, n);
    if (!any) Fail(Index(path, i), "no object '" + n + "' in " + placed.file + " (see umbrascope objects)");
    out.push_back(n);
  }
  return out;
}

void ModelItem(Context& c, const json& item, const std::string& here, PolygonList& out) {
  RequireObject(item, here, {"model", "units", "offset", "rotation_deg", "objects", "exclude"});
  const Placed placed = PlaceModel(c, item, here);
  const bool hasKeep = item.contains("objects");
  std::vector<std::string> keep, drop;
  if (hasKeep) keep = ObjectList(item["objects"], Child(here, "objects"), placed);
  if (auto it = item.find("exclude"); it != item.end()) drop = ObjectList(*it, Child(here, "exclude"), placed);
  const auto listed = [](const ModelObject& o, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      if (Names(o, n)) return true;
    }
    return false;
  };
  for (const ModelObject& o : placed.model->objects) {
    if (hasKeep && !listed(o, keep)) continue;
    if (listed(o, drop)) continue;
    // a face never shades itself
    if (placed.key == c.faceModel && o.id == c.faceObject) continue;
    for (PolygonView poly : o.polygons) {
      pntarr moved;
      moved.reserve(poly.size());
      for (const point& p : poly) moved.push_back(placed.Apply(p));
      CheckFits(moved, here, c.realSize);
      out.push_back(std::move(moved));
    }
  }
}

void Group(Context& c, const json& j, const std::string& path, PolygonList& out) {
  const int realSize = c.realSize;
  if (!j.is_array()) Fail(path, "must be a list of polygons, boxes and models");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string here = Index(path, i);
    const json& item = j[i];
    if (item.is_object() && item.contains("model")) {
      ModelItem(c, item, here, out);
    } else if (item.is_object()) {
      RequireObject(item, here, {"box", "model"});
      const std::string bpath = Child(here, "box");
      const json& box = Required(item, here, "box");
      RequireObject(box, bpath, {"origin", "size", "rotation_deg"});
      point origin = Point(Required(box, bpath, "origin"), Child(bpath, "origin"), realSize);
      const std::string spath = Child(bpath, "size");
      point size = Point(Required(box, bpath, "size"), spath, realSize);
      for (int a = 0; a < 3; ++a) {
        if (!(size[a] > 0)) Fail(Index(spath, static_cast<size_t>(a)), "must be greater than 0");
      }
      double rot = 0;
      if (auto it = box.find("rotation_deg"); it != box.end()) {
        rot = Number(*it, Child(bpath, "rotation_deg"), 8);
      }
      for (PolygonSpan face : BoxFaces(origin, size, rot)) {
        CheckFits(face, bpath, realSize);
        out.push_back(std::move(face));
      }
    } else {
      // an empty polygon is legal in the exchange files and ignored by the run
      out.push_back(Polygon(item, here, realSize, 0));
    }
  }
}

// How far the polygon's farthest corner lies from its plane (through the
// corners' mean, square to normal), and which corner that is.
double OutOfPlane(PolygonView poly, const point& normal, size_t& worstCorner) {
  point mean;
  for (const point& p : poly) mean = point{mean.x + p.x, mean.y + p.y, mean.z + p.z};
  const double n = static_cast<double>(poly.size());
  mean = point{mean.x / n, mean.y / n, mean.z / n};
  double worst = 0;
  worstCorner = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const double d = std::fabs(dot(poly[i] - mean, normal));
    if (d > worst) {
      worst = d;
      worstCorner = i;
    }
  }
  return worst;
}

// Refuses a face whose corners leave its plane by more than tolerance,
// saying by how much.
void RequirePlanar(PolygonView poly, const point& normal, double tolerance, const std::string& path) {
  size_t corner = 0;
  const double off = OutOfPlane(poly, normal, corner);
  if (off > tolerance) {
    Fail(path, "is not planar: corner " + std::to_string(corner) + " lies " + FormatFloat(off) +
                   " units out of the face's plane (at most " + FormatFloat(tolerance) + " is allowed)");
  }
}

// The face from a model: one planar polygon of one object.
pntarr ModelSurface(Context& c, const json& j, const std::string& path) {
  RequireObject(j, path, {"model", "object", "normal", "units", "offset", "rotation_deg"});
  const Placed placed = PlaceModel(c, j, path);
  const std::string opath = Child(path, "object");
  const std::string want = Text(Required(j, path, "object"), opath);
  const ModelObject* obj = nullptr;
  for (const ModelObject& o : placed.model->objects) {
    if (o.id == want) obj = &o;
  }
  if (obj == nullptr) {
    int count = 0;
    for (const ModelObject& o : placed.model->objects) {
      if (o.name == want) {
        obj = &o;
        ++count;
      }
    }
    if (count > 1) Fail(opath, std::to_string(count) + " objects are named '" + want + "': give the id of one");
  }
  if (obj == nullptr) Fail(opath, "no object '" + want + "' in " + placed.file + " (see umbrascope objects)");

  // the polygons' normals in the model's own frame, as umbrascope objects lists them
  std::vector<PlanarPart> parts;
  for (PolygonView p : obj->polygons) parts.push_back(PolygonAreaNormal(p));
  size_t best = parts.size();
  if (auto it = j.find("normal"); it != j.end()) {
    const std::string npath = Child(path, "normal");
    const point n = Point(*it, npath, 8);
    const double len = norm(n);
    if (!(len > 0)) Fail(npath, "must not be [0, 0, 0]");
    double bestDot = -2;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!(parts[i].area > 0)) continue;
      const double d = dot(parts[i].normal, n) / len;
      // among equally turned polygons, the largest
      if (d > bestDot + 1e-9 || (d > bestDot - 1e-9 && parts[i].area > parts[best].area)) {
        best = i;
        bestDot = std::max(bestDot, d);
      }
    }
  } else {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].area > 0 && (best == parts.size() || parts[i].area > parts[best].area)) best = i;
    }
    // a thick wall has two largest sides: which one is studied must be said
    for (size_t i = 0; best < parts.size() && i < parts.size(); ++i) {
      if (i != best && parts[i].area >= parts[best].area * (1 - 1e-9) &&
          dot(parts[i].normal, parts[best].normal) < 1 - 1e-9) {
        Fail(opath, "'" + want + "' has more than one largest polygon, facing different ways: give " +
                        Child(path, "normal") + " to choose one");
      }
    }
  }
  if (best == parts.size()) Fail(opath, "'" + want + "' has no polygon with an area");
  {
    // the merge keeps polygons planar; a face is checked all the same, as faces given by hand are
    point lo = obj->polygons[best][0], hi = lo;
    for (const point& p : obj->polygons[best]) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    const double tolerance = 1e-6 * std::max({1.0, hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    RequirePlanar(obj->polygons[best], parts[best].normal, tolerance, opath);
  }
  pntarr face;
  for (const point& p : obj->polygons[best]) face.push_back(placed.Apply(p));
  CheckFits(face, path, c.realSize);
  c.faceModel = placed.key;
  c.faceObject = obj->id;
  return face;
}

// A point off the face on the side its winding faces (counter-clockwise seen
// from that side): the area centroid moved along the normal by a tenth of the
// face's largest extent.
point SideOfFace(const pntarr& face) {
  const PlanarPart part = PolygonAreaNormal(face);
  point sum{}, lo = face[0], hi = face[0];
  double weight = 0;
  for (size_t i = 1; i + 1 < face.size(); ++i) {
    const double w = dot(cross(face[i] - face[0], face[i + 1] - face[0]), part.normal);
    for (int a = 0; a < 3; ++a) sum[a] += w * (face[0][a] + face[i][a] + face[i + 1][a]) / 3;
    weight += w;
  }
  for (const point& p : face) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  point side;
  for (int a = 0; a < 3; ++a) side[a] = sum[a] / weight + part.normal[a] * extent / 10;
  return side;
}

// The point the scene is moved to, so that a face given in georeferenced
// coordinates (hundreds of kilometres from the origin) keeps its digits in
// 4-byte reals and in the run's tolerances, which follow the face's size. A
// face within 100 times its own size of the origin stays where it is; a
// farther one is moved by a round amount (a multiple of the power of ten
// above its size) near its centre, horizontally and, when it is as far up,
// vertically.
point LocalOrigin(const pntarr& face) {
  point lo = face[0], hi = face[0];
  for (const point& p : face) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  if (!(extent > 0)) return {};
  const double step = std::pow(10.0, std::ceil(std::log10(extent)));
  const double far = 100 * extent;
  point centre, origin;
  for (int a = 0; a < 3; ++a) centre[a] = (lo[a] + hi[a]) / 2;
  if (std::max(std::fabs(centre.x), std::fabs(centre.y)) > far) {
    origin.x = std::round(centre.x / step) * step;
    origin.y = std::round(centre.y / step) * step;
  }
  if (std::fabs(centre.z) > far) origin.z = std::round(centre.z / step) * step;
  return origin;
}

// The list of faces of an assessment: ids unique, each face planar enough
// to have an area, its side point off its plane, its reference point on it.
// The kind a selected object type implies: openings are judged as windows,
// slabs, roofs and ground surfaces as areas; nullopt for any other type.
std::optional<FaceKind> KindOfType(const std::string& type) {
  static const char* const kWindows[] = {"IfcWindow", "IfcWindowStandardCase", "IfcDoor", "IfcDoorStandardCase",
                                         "Window", "Door"};
  static const char* const kAreas[] = {"IfcSlab",     "IfcSlabStandardCase", "IfcSlabElementedCase", "IfcRoof",
                                       "RoofSurface", "GroundSurface",       "OuterFloorSurface"};
  for (const char* t : kWindows)
    if (type == t) return FaceKind::Window;
  for (const char* t : kAreas)
    if (type == t) return FaceKind::Area;
  return std::nullopt;
}

// The face's kind: "kind" when given, else the one its selected type implies.
FaceKind Kind(const json& item, const std::string& here, const std::string& selectedType = "") {
  const std::string kpath = Child(here, "kind");
  if (!item.contains("kind") && !selectedType.empty()) {
    if (const std::optional<FaceKind> implied = KindOfType(selectedType)) return *implied;
    Fail(kpath, "missing (a " + selectedType +
                    " is neither a window nor an area by its type: give \"window\" or \"area\")");
  }
  const std::string kind = Text(Required(item, here, "kind"), kpath);
  if (kind == "window") return FaceKind::Window;
  if (kind == "area") return FaceKind::Area;
  Fail(kpath, "must be \"window\" or \"area\"");
}

// The object type a model selection names. Both spellings name it; CityGML
// users know it as gml_type. Given both, they must agree.
std::string SelectedType(const json& select, const std::string& spath) {
  const bool hasType = select.contains("type"), hasGmlType = select.contains("gml_type");
  if (!hasType && !hasGmlType) Fail(Child(spath, "type"), "missing");
  const std::string type = hasType ? Text(select["type"], Child(spath, "type")) : "";
  const std::string gmlType = hasGmlType ? Text(select["gml_type"], Child(spath, "gml_type")) : type;
  if (hasType && hasGmlType && type != gmlType) {
    Fail(Child(spath, "gml_type"), "names another type than type ('" + gmlType + "', '" + type + "'): give one");
  }
  return gmlType;
}

// The faces a model item selects: one per object of the selected type (an
// IFC entity or a CityGML surface type; when given, also of the listed ids
// or names and of the building), each the object's largest planar polygon
// that looks away from the middle of its building (CityGML) or of the model
// (the outer side of a window, whose panes face both ways), its side point
// off it that way; with facing_within_deg_of_south, only the faces whose
// outward horizontal normal is that close to due south by the scene's north.
void ModelFaces(Context& c, const json& item, const std::string& here, std::vector<SceneFace>& out) {
  RequireObject(item, here, {"model", "units", "offset", "rotation_deg", "select", "kind", "group", "floor_z", "labels"});
  const Placed placed = PlaceModel(c, item, here);
  const std::string spath = Child(here, "select");
  const json& select = Required(item, here, "select");
  RequireObject(select, spath, {"type", "gml_type", "objects", "building", "facing_within_deg_of_south"});
  const std::string gmlType = SelectedType(select, spath);
  std::vector<std::string> names;
  if (auto it = select.find("objects"); it != select.end()) names = ObjectList(*it, Child(spath, "objects"), placed);
  std::string building;
  if (auto it = select.find("building"); it != select.end()) {
    const std::string bpath = Child(spath, "building");
    building = Text(*it, bpath);
    if (building.empty()) Fail(bpath, "must name a building (its gml:id)");
    bool any = false;
    for (const ModelObject& o : placed.model->objects) any = any || o.building == building;
    if (!any) Fail(bpath, "no building '" + building + "' in " + placed.file + " (see umbrascope objects)");
  }
  std::optional<double> facingWithin_deg;  // none: every face
  if (auto it = select.find("facing_within_deg_of_south"); it != select.end()) {
    const std::string fpath = Child(spath, "facing_within_deg_of_south");
    const double within = Number(*it, fpath, 8);
    if (within < 0 || within > 180) Fail(fpath, "must be from 0 to 180 (degrees either side of due south)");
    facingWithin_deg = within;
  }
  // a face without a horizontal direction (a flat roof) faces no compass point: NaN, never within
  const auto facesSouth = [&](const point& normal) {
    return FacesWithinOfSouth(DegreesFromSouth(normal, c.northRad), *facingWithin_deg);
  };
  const FaceKind kind = Kind(item, here, gmlType);
  std::string group;
  if (auto it = item.find("group"); it != item.end()) group = Text(*it, Child(here, "group"));
  // the floor of every selected window (one storey's windows), in the scene's frame
  std::optional<double> floorZ;
  if (auto it = item.find("floor_z"); it != item.end()) floorZ = Number(*it, Child(here, "floor_z"), c.realSize);
  // the faces' labels by object id (or name); a face without one is labelled by its object's name
  std::map<std::string, std::string> labels;
  const std::string lpath = Child(here, "labels");
  if (auto it = item.find("labels"); it != item.end()) {
    if (!it->is_object()) Fail(lpath, "must be an object of labels by object id, e.g. {\"2h8Qk\": \"Kitchen\"}");
    for (const auto& [key, value] : it->items()) {
      const std::string label = Text(value, Child(lpath, key));
      if (label.empty()) Fail(Child(lpath, key), "must not be empty");
      labels[key] = label;
    }
  }

  // the middle, seen from above, of the objects of one building (CityGML),
  // or of the whole model (empty building); every building's box in one pass
  // over the model, as a district has tens of thousands of faces
  struct PlanBox {
    double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
    void Add(const point& q) {
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], q[a]);
        hi[a] = std::max(hi[a], q[a]);
      }
    }
  };
  PlanBox wholeBox;
  std::unordered_map<std::string, PlanBox> buildingBoxes;
  for (const ModelObject& o : placed.model->objects) {
    PlanBox* box = o.building.empty() ? nullptr : &buildingBoxes[o.building];
    for (PolygonView poly : o.polygons) {
      for (const point& p : poly) {
        const point q = placed.Apply(p);
        wholeBox.Add(q);
        if (box != nullptr) box->Add(q);
      }
    }
  }
  const auto middle = [&](const std::string& of) {
    const PlanBox& b = of.empty() ? wholeBox : buildingBoxes.at(of);
    return std::array<double, 2>{(b.lo[0] + b.hi[0]) / 2, (b.lo[1] + b.hi[1]) / 2};
  };

  std::vector<const ModelObject*> chosen;
  for (const ModelObject& o : placed.model->objects) {
    if (o.type != gmlType) continue;
    if (!building.empty() && o.building != building) continue;
    bool listed = names.empty();
    for (const std::string& n : names) listed = listed || Names(o, n);
    if (listed) chosen.push_back(&o);
  }
  if (chosen.empty()) {
    Fail(spath, "no object of type '" + gmlType + "'" + (building.empty() ? "" : " of building '" + building + "'") +
                    " in " + placed.file + " (see umbrascope objects)");
  }
  // the walls that may hold a window (any other object of a format without types), placed once
  std::vector<PolygonList> hostPolygons;
  std::vector<const ModelObject*> hostObjects;
  // looked up by id and by building: a district's windows are many
  std::unordered_map<std::string, std::size_t> hostById;  // the first host of each id
  std::unordered_map<std::string, std::vector<std::size_t>> hostsByBuilding;
  if (kind == FaceKind::Window) {
    const std::unordered_set<const ModelObject*> isChosen(chosen.begin(), chosen.end());
    std::unordered_set<std::string> filled;  // the openings a chosen window fills
    for (const ModelObject* w : chosen) {
      if (!w->hostId.empty()) filled.insert(w->hostId);
    }
    for (const ModelObject& o : placed.model->objects) {
      const bool typed = o.type != "node";
      if (isChosen.count(&o) > 0) continue;
      // walls, and any element whose opening a chosen window fills
      const bool hostsOne = !o.id.empty() && filled.count(o.id) > 0;
      if (typed && o.type.find("Wall") == std::string::npos && !hostsOne) continue;
      PolygonList moved;
      for (PolygonView poly : o.polygons) {
        pntarr m;
        for (const point& p : poly) m.push_back(placed.Apply(p));
        moved.push_back(std::move(m));
      }
      hostById.emplace(o.id, hostPolygons.size());
      hostsByBuilding[o.building].push_back(hostPolygons.size());
      hostPolygons.push_back(std::move(moved));
      hostObjects.push_back(&o);
    }
  }
  // the wall whose opening the window fills where the file says so, else every wall of its building
  const auto hosts = [&](const ModelObject& w, bool named) {
    if (named && !w.hostId.empty()) {
      if (auto it = hostById.find(w.hostId); it != hostById.end()) return std::vector<const PolygonList*>{&hostPolygons[it->second]};
    }
    std::vector<const PolygonList*> found;
    if (auto it = hostsByBuilding.find(w.building); it != hostsByBuilding.end()) {
      for (std::size_t i : it->second) found.push_back(&hostPolygons[i]);
    }
    return found;
  };
  std::unordered_map<std::string, int> nameCount;
  for (const ModelObject* o : chosen) ++nameCount[o->name];
  std::unordered_set<std::string> ids;  // of the faces listed before and of those selected here
  for (const SceneFace& f : out) ids.insert(f.id);
  for (const auto& entry : labels) {
    const std::string& key = entry.first;
    const bool names = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const ModelObject* o) { return o->id == key || o->name == key; });
    if (!names) Fail(Child(lpath, key), "names no object of the selection (give an object's id)");
  }
  std::vector<SceneFace> selected;
  for (const ModelObject* o : chosen) {
    const std::array<double, 2> mid = middle(o->building);
    SceneFace f;
    f.id = nameCount[o->name] == 1 && !o->name.empty() ? o->name : o->id;
    f.label = o->name.empty() ? o->id : o->name;
    if (auto l = labels.find(o->id); l != labels.end()) {
      f.label = l->second;
    } else if (auto n = labels.find(o->name); n != labels.end() && !o->name.empty()) {
      f.label = n->second;
    }
    f.kind = kind;
    f.group = group;
    f.objectId = o->id;
    for (PolygonView poly : o->polygons) {
      pntarr moved;
      for (const point& p : poly) moved.push_back(placed.Apply(p));
      f.own.push_back(std::move(moved));
    }
    // a window is its whole outline; another face its largest polygon, the one looking
    // farthest away from the middle among equals
    if (kind == FaceKind::Window) {
      const WindowSize stated{o->overallWidth, o->overallHeight};
      std::optional<WindowPlanes> w = FindWindowPlanes(f.own, mid, hosts(*o, true), stated);
      // every wall where the named one has no face around the window (an outer layer modelled apart)
      if (w && !w->facadeOffset && !o->hostId.empty()) w = FindWindowPlanes(f.own, mid, hosts(*o, false), stated);
      if (!w) Fail(spath, "object '" + f.label + "' has no polygon with an area");
      if (facingWithin_deg && !facesSouth(w->normal)) continue;
      f.surface = w->outline;
      CheckFits(f.surface, here, c.realSize);
      f.reference = w->centre;
      const double extent = std::max(w->width, w->height);
      for (int a = 0; a < 3; ++a) f.side[a] = f.reference[a] + w->normal[a] * extent / 10;
      f.facadeOffset = w->facadeOffset;
      f.innerOffset = w->innerOffset;
      f.fromModel = true;
      f.floorZ = floorZ;
      if (!ids.insert(f.id).second) Fail(spath, "'" + f.id + "' is already the id of another face");
      selected.push_back(std::move(f));
      continue;
    }
    double largest = 0;
    for (PolygonView poly : f.own) largest = std::max(largest, PolygonAreaNormal(poly).area);
    std::optional<PolygonView> best;
    double bestOut = -DBL_MAX;
    point bestNormal;
    for (PolygonView poly : f.own) {
      const PlanarPart part = PolygonAreaNormal(poly);
      if (!(part.area > 0) || part.area < largest * (1 - 1e-6)) continue;
      const point centre = FaceCentroid(poly);
      for (const double sign : {1.0, -1.0}) {
        const double outward =
            sign * (part.normal.x * (centre.x - mid[0]) + part.normal.y * (centre.y - mid[1]));
        if (outward > bestOut) {
          bestOut = outward;
          best = poly;
          bestNormal = point{sign * part.normal.x, sign * part.normal.y, sign * part.normal.z};
        }
      }
    }
    if (!best) Fail(spath, "object '" + f.label + "' has no polygon with an area");
    if (facingWithin_deg && !facesSouth(bestNormal)) continue;
    f.surface.assign(best->begin(), best->end());
    CheckFits(f.surface, here, c.realSize);
    point lo3 = f.surface[0], hi3 = f.surface[0];
    for (const point& p : f.surface) {
      for (int a = 0; a < 3; ++a) {
        lo3[a] = std::min(lo3[a], p[a]);
        hi3[a] = std::max(hi3[a], p[a]);
      }
    }
    const double extent = std::max({hi3.x - lo3.x, hi3.y - lo3.y, hi3.z - lo3.z});
    f.reference = FaceCentroid(f.surface);
    for (int a = 0; a < 3; ++a) f.side[a] = f.reference[a] + bestNormal[a] * extent / 10;
    if (!ids.insert(f.id).second) Fail(spath, "'" + f.id + "' is already the id of another face");
    selected.push_back(std::move(f));
  }
  if (selected.empty()) {
    Fail(Child(spath, "facing_within_deg_of_south"),
         "none of the " + std::to_string(chosen.size()) + " selected objects faces that close to south");
  }
  for (SceneFace& f : selected) out.push_back(std::move(f));
}

std::vector<SceneFace> Faces(Context& c, const json& j, const std::string& path, int realSize) {
  if (!j.is_array() || j.empty()) Fail(path, "must be a list of at least one face");
  std::vector<SceneFace> out;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string here = Index(path, i);
    const json& item = j[i];
    if (item.is_object() && item.contains("model")) {
      ModelFaces(c, item, here, out);
      continue;
    }
    RequireObject(item, here, {"id", "label", "kind", "surface", "side", "point", "group", "floor_z"});
    SceneFace f;
    f.id = Text(Required(item, here, "id"), Child(here, "id"));
    if (f.id.empty()) Fail(Child(here, "id"), "must not be empty");
    for (const SceneFace& other : out) {
      if (other.id == f.id) Fail(Child(here, "id"), "'" + f.id + "' is already the id of another face");
    }
    f.label = f.id;
    if (auto it = item.find("label"); it != item.end()) f.label = Text(*it, Child(here, "label"));
    f.kind = Kind(item, here);
    const std::string fpath = Child(here, "surface");
    const json& surface = Required(item, here, "surface");
    if (surface.is_object()) Fail(fpath, "must be a list of points (faces from models are not read yet)");
    f.surface = Polygon(surface, fpath, realSize, 3);
    const PlanarPart part = PolygonAreaNormal(f.surface);
    if (!(part.area > 0)) Fail(fpath, "has no area");
    point lo = f.surface[0], hi = f.surface[0];
    for (const point& p : f.surface) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    // the kernel's tolerance, scaled so that it means the same in any unit
    const double tolerance = 1e-6 * std::max({1.0, hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    auto offPlane = [&](const point& p) { return dot(p - f.surface[0], part.normal); };
    RequirePlanar(f.surface, part.normal, tolerance, fpath);
    const std::string spath = Child(here, "side");
    f.side = Point(Required(item, here, "side"), spath, realSize);
    if (std::fabs(offPlane(f.side)) <= tolerance) Fail(spath, "lies on the face's plane: it must be off the face");
    f.reference = FaceCentroid(f.surface);
    if (auto it = item.find("point"); it != item.end()) {
      const std::string ppath = Child(here, "point");
      f.reference = Point(*it, ppath, realSize);
      if (std::fabs(offPlane(f.reference)) > tolerance) Fail(ppath, "must lie on the face's plane");
      f.pointGiven = true;
    }
    if (auto it = item.find("floor_z"); it != item.end()) f.floorZ = Number(*it, Child(here, "floor_z"), realSize);
    if (auto it = item.find("group"); it != item.end()) f.group = Text(*it, Child(here, "group"));
    out.push_back(std::move(f));
  }
  return out;
}

// Both groups, the named areas and the ground's height moved by the scene's
// local origin.
void MoveGroups(SceneFile& s) {
  if (s.groundZ) *s.groundZ -= s.origin.z;
  if (s.origin == point{}) return;
  for (PolygonList* g : {&s.group1, &s.group2})
    for (PolygonSpan poly : *g)
      for (point& p : poly) p = p - s.origin;
  for (SceneArea& a : s.areas)
    for (PolygonSpan poly : a.polygons)
      for (point& p : poly) p = p - s.origin;
}

// The height of ground surfaces: the mean over their plan (each polygon's
// heights weighted by the area it covers seen from above), or the lowest
// vertex. The mean is the default: it is the height of the ground over the
// site as a whole, so a single low surface (a sunken yard, a basement's
// floor) moves it by its share of the area, where it would move the lowest
// by all the depth it lies below the rest; on flat ground both agree.
// nullopt for the mean of polygons that cover no area seen from above.
std::optional<double> GroundHeight(const PolygonList& polygons, bool lowest) {
  double low = DBL_MAX, weighted = 0, area = 0;
  for (PolygonView poly : polygons) {
    if (poly.size() < 3) continue;
    for (const point& p : poly) low = std::min(low, p.z);
    // a fan of triangles from the first vertex, signed: a linear height's
    // integral over each is its area times its corners' mean
    double a = 0, az = 0;
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
      const point& p0 = poly[0];
      const point& p1 = poly[i];
      const point& p2 = poly[i + 1];
      const double t = ((p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y)) / 2;
      a += t;
      az += t * (p0.z + p1.z + p2.z) / 3;
    }
    if (a < 0) {
      a = -a;
      az = -az;
    }
    area += a;
    weighted += az;
  }
  if (lowest) return low < DBL_MAX ? std::optional<double>(low) : std::nullopt;
  if (!(area > 0)) return std::nullopt;
  return weighted / area;
}

// "ground": {"model": FILE, "units", "offset", "rotation_deg" (placed as a
// group's model item), "select": {"type" or "gml_type", "objects",
// "building"} (as a face's selection), "height": "mean" (default) or
// "lowest"}: the ground's height from objects of a model, such as a
// CityGML file's GroundSurface objects.
double GroundFromModel(Context& c, const json& item) {
  const std::string here = "ground";
  if (!item.is_object()) Fail(here, "must be a model selection: {\"model\": FILE, \"select\": {\"gml_type\": ...}}");
  RequireObject(item, here, {"model", "units", "offset", "rotation_deg", "select", "height"});
  const Placed placed = PlaceModel(c, item, here);
  const std::string spath = Child(here, "select");
  const json& select = Required(item, here, "select");
  RequireObject(select, spath, {"type", "gml_type", "objects", "building"});
  const std::string gmlType = SelectedType(select, spath);
  std::vector<std::string> names;
  if (auto it = select.find("objects"); it != select.end()) names = ObjectList(*it, Child(spath, "objects"), placed);
  std::string building;
  if (auto it = select.find("building"); it != select.end()) building = Text(*it, Child(spath, "building"));
  bool lowest = false;
  if (auto it = item.find("height"); it != item.end()) {
    const std::string h = Text(*it, Child(here, "height"));
    if (h != "mean" && h != "lowest") Fail(Child(here, "height"), "must be \"mean\" or \"lowest\"");
    lowest = h == "lowest";
  }
  PolygonList chosen;
  for (const ModelObject& o : placed.model->objects) {
    if (o.type != gmlType) continue;
    if (!building.empty() && o.building != building) continue;
    bool listed = names.empty();
    for (const std::string& n : names) listed = listed || Names(o, n);
    if (!listed) continue;
    for (PolygonView poly : o.polygons) {
      pntarr moved;
      for (const point& p : poly) moved.push_back(placed.Apply(p));
      chosen.push_back(std::move(moved));
    }
  }
  if (chosen.empty()) {
    Fail(spath, "no object of type '" + gmlType + "'" + (building.empty() ? "" : " of building '" + building + "'") +
                    " in " + placed.file + " (see umbrascope objects)");
  }
  const std::optional<double> z = GroundHeight(chosen, lowest);
  if (!z) Fail(spath, "the selected objects cover no area seen from above: give \"height\": \"lowest\", or ground_z");
  return *z;
}

// "areas": [{"name": N, "polygon": [points]} or {"name": N, "items": [as a
// group's items]}]; "ground_z": a number, or "ground": a model selection.
void Areas(Context& c, const json& root, SceneFile& s) {
  if (auto it = root.find("ground_z"); it != root.end()) s.groundZ = Number(*it, "ground_z", 8);
  if (auto it = root.find("ground"); it != root.end()) {
    if (s.groundZ) Fail("ground", "give either ground or ground_z, not both");
    s.groundZ = GroundFromModel(c, *it);
  }
  auto it = root.find("areas");
  if (it == root.end()) return;
  if (!it->is_array()) Fail("areas", "must be a list of named areas");
  for (size_t i = 0; i < it->size(); ++i) {
    const std::string here = Index("areas", i);
    const json& item = (*it)[i];
    RequireObject(item, here, {"name", "polygon", "items"});
    SceneArea a;
    a.name = Text(Required(item, here, "name"), Child(here, "name"));
    if (a.name.empty()) Fail(Child(here, "name"), "must not be empty");
    for (const SceneArea& other : s.areas)
      if (other.name == a.name) Fail(Child(here, "name"), "\"" + a.name + "\" names another area too");
    const bool hasPolygon = item.contains("polygon"), hasItems = item.contains("items");
    if (hasPolygon == hasItems) Fail(here, "give either polygon or items");
    if (hasPolygon) {
      a.polygons.push_back(Polygon(item["polygon"], Child(here, "polygon"), 8, 3));
    } else {
      Group(c, item["items"], Child(here, "items"), a.polygons);
    }
    s.areas.push_back(std::move(a));
  }
}

// A site names its clock either by a time-zone name or by the exchange
// folder's indices: both together could disagree.
void RefuseZoneIndicesWithName(const json& site) {
  std::string given;
  for (const char* key : {"zone_index", "ds_start", "ds_end"}) {
    if (!site.contains(key)) continue;
    given += given.empty() ? key : std::string(", ") + key;
  }
  if (!given.empty()) Fail("site.time_zone", "give either time_zone or " + given + ", not both");
}

// The site's clock from the system's time-zone database: the exchange folder
// gets the nearest indices, the study the zone's own changes.
void ZoneByName(const json& j, SceneFile& s) {
  const std::string name = Text(j, "site.time_zone");
  if (!KnownTimeZone(name)) {
    Fail("site.time_zone", "\"" + name +
                               "\" is not a time zone of the system's time-zone database (give an IANA name such as "
                               "\"Europe/Berlin\")");
  }
  // the years a study is likely to look at: this one and the next nine
  const int year = YearOf(Today());
  const ExchangeZone z = NearestExchangeZone(name, year, year + 9);
  s.timeZone = name;
  s.timeZoneOffset_h = z.standardOffset_h;
  s.timeZoneMismatch = z.mismatch;
  s.settings.ZoneIndex = z.zoneIndex;
  s.settings.DS_Start_Ndx = z.dsStart;
  s.settings.DS_End_Ndx = z.dsEnd;
}

// The objects of the models of group 1 and of the faces' items, each
// judged as a one-object face item would be (ModelFaces); an object that
// gives no face is listed as not usable.
void ListObjects(Context& c, const json& root, std::vector<SceneObject>& out) {
  std::vector<json> items;
  for (const char* key : {"group1", "faces"}) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_array()) continue;
    for (const json& item : *it) {
      if (!item.is_object() || !item.contains("model")) continue;
      json placement = json::object();
      for (const char* k : {"model", "units", "offset", "rotation_deg"})
        if (item.contains(k)) placement[k] = item[k];
      if (std::find(items.begin(), items.end(), placement) == items.end()) items.push_back(std::move(placement));
    }
  }
  for (const json& placement : items) {
    const Placed placed = PlaceModel(c, placement, "model");
    for (const ModelObject& o : placed.model->objects) {
      SceneObject obj;
      obj.modelItem = placement.dump();
      obj.model = placement["model"].get<std::string>();
      obj.id = o.id;
      obj.name = o.name;
      obj.type = o.type;
      obj.building = o.building;
      const std::optional<FaceKind> implied = KindOfType(o.type);
      obj.kind = implied ? *implied
                         : (o.type.find("Window") != std::string::npos || o.type.find("Door") != std::string::npos
                                ? FaceKind::Window
                                : FaceKind::Area);
      json item = placement;
      item["select"] = {{"type", o.type}, {"objects", {o.id}}};
      item["kind"] = obj.kind == FaceKind::Window ? "window" : "area";
      std::vector<SceneFace> faces;
      try {
        ModelFaces(c, item, "faces", faces);
      } catch (const SceneError&) {
        faces.clear();
      }
      if (faces.size() == 1) {
        const SceneFace& f = faces[0];
        obj.usable = true;
        obj.area = PolygonAreaNormal(f.surface).area;
        obj.degreesFromSouth = DegreesFromSouth(f.side - f.reference, c.northRad);
      }
      out.push_back(std::move(obj));
    }
  }
}

SceneFile Parse(const json& root, const std::string& folder, std::vector<SceneObject>* objects = nullptr) {
  RequireObject(root, "", {"description", "units", "version", "real_size", "crs", "site", "output", "side",
                           "surface", "faces", "group1", "group2", "areas", "ground_z", "ground", "report"});
  SceneFile s;
  if (auto it = root.find("description"); it != root.end()) s.description = Text(*it, "description");
  if (auto it = root.find("units"); it != root.end()) s.units = Text(*it, "units");
  if (auto it = root.find("version"); it != root.end()) s.settings.Version = Text(*it, "version");

  const json& rsz = Required(root, "", "real_size");
  int realSize = Integer(rsz, "real_size", 0, 8);
  if (realSize != 4 && realSize != 8) Fail("real_size", "must be 4 or 8");
  s.settings.RealSize = realSize;
  Context c;
  c.folder = folder;
  c.realSize = realSize;
  c.units = s.units;
  DecideCrs(c, root);

  const json& site = Required(root, "", "site");
  RequireObject(site, "site", {"from_model", "country", "city", "longitude", "latitude", "north", "north_deg",
                               "zone_index", "ds_start", "ds_end", "time_zone"});
  // a georeferenced model gives what the scene does not say itself
  std::optional<ModelSite> siteModel;
  if (auto it = site.find("from_model"); it != site.end()) {
    std::string file, key;
    const Model& m = LoadModel(c, *it, "site.from_model", file, key);
    if (!m.site) {
      Fail("site.from_model", file + " is not georeferenced (it states no latitude and longitude of its site): "
                                     "give site.latitude, site.longitude and site.north instead");
    }
    siteModel = m.site;
  }
  if (auto it = site.find("country"); it != site.end()) s.settings.Country = Text(*it, "site.country");
  if (auto it = site.find("city"); it != site.end()) s.settings.City = Text(*it, "site.city");
  // the intake refuses a site without names when reals are 8 bytes wide
  if (realSize == 8 && s.settings.Country.empty()) Fail("site.country", "must not be empty when real_size is 8");
  if (realSize == 8 && s.settings.City.empty()) Fail("site.city", "must not be empty when real_size is 8");
  if (siteModel && !site.contains("longitude")) {
    s.settings.Longitude = siteModel->longitudeDeg;
  } else {
    s.settings.Longitude = Number(Required(site, "site", "longitude"), "site.longitude", 8);
  }
  if (s.settings.Longitude < -180 || s.settings.Longitude > 180) {
    Fail(site.contains("longitude") ? "site.longitude" : "site.from_model: the model's longitude",
         "must be from -180 to 180 (degrees, east positive)");
  }
  if (siteModel && !site.contains("latitude")) {
    s.settings.Latitude = siteModel->latitudeDeg;
  } else {
    s.settings.Latitude = Number(Required(site, "site", "latitude"), "site.latitude", 8);
  }
  if (s.settings.Latitude < -90 || s.settings.Latitude > 90) {
    Fail(site.contains("latitude") ? "site.latitude" : "site.from_model: the model's latitude",
         "must be from -90 to 90 (degrees, north positive)");
  }
  const bool hasRad = site.contains("north"), hasDeg = site.contains("north_deg");
  if (hasRad && hasDeg) Fail("site.north_deg", "give either north (radians) or north_deg, not both");
  if (!hasRad && !hasDeg && !siteModel) Fail("site.north", "missing");
  // the model's true north is an angle in its own frame, as the scene's north is
  s.settings.North = hasRad   ? Number(site["north"], "site.north", 8)
                     : hasDeg ? DegToRad(Number(site["north_deg"], "site.north_deg", 8))
                              : siteModel->northRad;
  const bool zoneByName = site.contains("time_zone");
  if (zoneByName) RefuseZoneIndicesWithName(site);
  s.settings.ZoneIndex = zoneByName ? 0 : Integer(Required(site, "site", "zone_index"), "site.zone_index", 0, 39);
  s.settings.DS_Start_Ndx = -1;
  s.settings.DS_End_Ndx = -1;
  c.northRad = s.settings.North;
  if (auto it = site.find("ds_start"); it != site.end()) s.settings.DS_Start_Ndx = Integer(*it, "site.ds_start", -1, 8);
  if (auto it = site.find("ds_end"); it != site.end()) s.settings.DS_End_Ndx = Integer(*it, "site.ds_end", -1, 5);
  // one rule without the other would quietly run without daylight saving
  if (site.contains("ds_start") != site.contains("ds_end")) {
    Fail(site.contains("ds_start") ? "site.ds_end" : "site.ds_start",
         "missing: daylight saving needs both ds_start and ds_end (or neither)");
  }
  if (zoneByName) ZoneByName(site["time_zone"], s);

  if (auto it = root.find("output"); it != root.end()) {
    RequireObject(*it, "output", {"path", "file"});
    if (auto p = it->find("path"); p != it->end()) s.settings.Path = Text(*p, "output.path");
    if (auto f = it->find("file"); f != it->end()) s.settings.File = Text(*f, "output.file");
  }

  if (auto it = root.find("report"); it != root.end()) {
    RequireObject(*it, "report", {"project", "address", "author", "organisation", "date", "notes"});
    const std::pair<const char*, std::string*> fields[] = {
        {"project", &s.report.project}, {"address", &s.report.address},           {"author", &s.report.author},
        {"organisation", &s.report.organisation}, {"date", &s.report.date}, {"notes", &s.report.notes}};
    for (const auto& [key, into] : fields)
      if (auto f = it->find(key); f != it->end()) *into = Text(*f, std::string("report.") + key);
  }

  if (auto it = root.find("faces"); it != root.end()) {
    if (root.contains("surface")) Fail("faces", "give either surface or faces, not both");
    if (root.contains("side")) Fail("side", "each face has its own side: leave it out with faces");
    s.faces = Faces(c, *it, "faces", realSize);
    s.origin = LocalOrigin(s.faces.front().surface);
    for (SceneFace& f : s.faces) {
      for (point& p : f.surface) p = p - s.origin;
      for (PolygonSpan poly : f.own)
        for (point& p : poly) p = p - s.origin;
      f.side = f.side - s.origin;
      f.reference = f.reference - s.origin;
      if (f.floorZ) *f.floorZ -= s.origin.z;
    }
    s.surface = s.faces.front().surface;
    s.side = s.faces.front().side;
    if (auto g = root.find("group1"); g != root.end()) Group(c, *g, "group1", s.group1);
    if (auto g = root.find("group2"); g != root.end()) Group(c, *g, "group2", s.group2);
    Areas(c, root, s);
    MoveGroups(s);
    s.models = c.opened;
    s.modelCounts = c.counts;
    if (objects) ListObjects(c, root, *objects);
    return s;
  }
  const json& surface = Required(root, "", "surface");
  const bool fromModel = surface.is_object();
  s.surface = fromModel ? ModelSurface(c, surface, "surface") : Polygon(surface, "surface", realSize, 3);
  s.origin = LocalOrigin(s.surface);
  for (point& p : s.surface) p = p - s.origin;
  if (auto it = root.find("side"); it != root.end()) {
    s.side = Point(*it, "side", realSize) - s.origin;
  } else if (fromModel) {
    s.side = SideOfFace(s.surface);
    CheckFits(PolygonView(&s.side, 1), "side", realSize);
  } else {
    Fail("side", "missing (it may be left out only when the surface comes from a model)");
  }
  if (auto it = root.find("group1"); it != root.end()) Group(c, *it, "group1", s.group1);
  if (auto it = root.find("group2"); it != root.end()) Group(c, *it, "group2", s.group2);
  Areas(c, root, s);
  MoveGroups(s);
  s.models = c.opened;
  s.modelCounts = c.counts;
  if (objects) ListObjects(c, root, *objects);
  return s;
}

// Sees the parser's events to find a key given twice in one object, which
// nlohmann would otherwise settle silently by keeping the last. first gets
// the first such key's path ("site.ds_start", "group1[2].box.size").
struct DuplicateKeys {
  struct Level {
    bool array = false;
    size_t index = 0;          // an array's next element
    std::string key;           // an object's current key
    std::set<std::string> keys;
  };
  std::vector<Level> levels;
  std::vector<std::string> paths;  // of each open level
  std::string first;

  // the path of the value now being read at the innermost level
  std::string Here() const {
    if (levels.empty()) return "";
    const Level& l = levels.back();
    return l.array ? Index(paths.back(), l.index) : Child(paths.back(), l.key);
  }
  void Done() {
    if (!levels.empty() && levels.back().array) ++levels.back().index;
  }
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        paths.push_back(Here());
        levels.push_back(Level{event == json::parse_event_t::array_start, 0, {}, {}});
        break;
      case json::parse_event_t::key: {
        Level& l = levels.back();
        l.key = parsed.get<std::string>();
        if (!l.keys.insert(l.key).second && first.empty()) first = Here();
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        levels.pop_back();
        paths.pop_back();
        Done();
        break;
      case json::parse_event_t::value:
        Done();
        break;
    }
    return true;
  }
};

}  // namespace

PolygonList BoxFaces(const point& origin, const point& size, double rotation_deg) {
  const double a = DegToRad(rotation_deg);
  const double c = std::cos(a), s = std::sin(a);
  // corner (i, j, k) of the unit box scaled by size, turned about origin
  auto corner = [&](int i, int j, int k) {
    const double dx = i * size.x, dy = j * size.y;
    return point{origin.x + dx * c - dy * s, origin.y + dx * s + dy * c, origin.z + k * size.z};
  };
  // each face listed anticlockwise seen from outside the box
  return {
      {corner(0, 0, 0), corner(0, 1, 0), corner(1, 1, 0), corner(1, 0, 0)},  // bottom
      {corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1), corner(0, 1, 1)},  // top
      {corner(0, 0, 0), corner(1, 0, 0), corner(1, 0, 1), corner(0, 0, 1)},  // y = 0 side
      {corner(1, 0, 0), corner(1, 1, 0), corner(1, 1, 1), corner(1, 0, 1)},  // x = size side
      {corner(1, 1, 0), corner(0, 1, 0), corner(0, 1, 1), corner(1, 1, 1)},  // y = size side
      {corner(0, 1, 0), corner(0, 0, 0), corner(0, 0, 1), corner(0, 1, 1)},  // x = 0 side
  };
}

point FaceCentroid(PolygonView face) {
  const PlanarPart part = PolygonAreaNormal(face);
  point sum{};
  double weight = 0;
  for (size_t i = 1; i + 1 < face.size(); ++i) {
    const double w = dot(cross(face[i] - face[0], face[i + 1] - face[0]), part.normal);
    for (int a = 0; a < 3; ++a) sum[a] += w * (face[0][a] + face[i][a] + face[i + 1][a]) / 3;
    weight += w;
  }
  for (int a = 0; a < 3; ++a) sum[a] /= weight;
  return sum;
}

void ApplySceneTimeZone(const SceneFile& scene, Site& site) {
  if (scene.timeZone.empty()) return;
  site.ZoneName = scene.timeZone;
  site.TimeZone = scene.timeZoneOffset_h;
  site.useDS = true;  // the zone's own years say when, if ever
}

Status ParseScene(std::string_view text, SceneFile& scene) { return ParseScene(text, "", scene); }

Status ReadSceneFile(const std::string& path, SceneFile& scene) {
  std::string text;
  Status st = ReadWholeFile(path, text, size_t{64} << 20);
  if (st.ok()) st = ParseScene(text, std::filesystem::path(path).parent_path().string(), scene);
  if (!st.ok()) return Status::Error(path + ": " + st.message());
  return Status::OK();
}

namespace {

// The scene's JSON, refused with a message on a syntax error or a key given twice.
Status ParseRoot(std::string_view text, json& root) {
  DuplicateKeys duplicates;
  try {
    root = json::parse(text.begin(), text.end(), std::ref(duplicates), /*allow_exceptions=*/true,
                       /*ignore_comments=*/true);
  } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
    return Status::Error(std::string("scene: not valid JSON: ") + e.what());
  }
  if (!duplicates.first.empty()) {
    return Status::Error(duplicates.first + ": the key appears twice in its object (a JSON key may appear once)");
  }
  return Status::OK();
}

}  // namespace

Status ParseScene(std::string_view text, const std::string& folder, SceneFile& scene) {
  json root;
  if (Status st = ParseRoot(text, root); !st.ok()) return st;
  try {
    scene = Parse(root, folder);
  } catch (const SceneError& e) {
    return Status::Error(e.message);
  }
  return Status::OK();
}

Status ListSceneObjects(const std::string& path, std::vector<SceneObject>& out, SceneFile* scene) {
  std::string text;
  json root;
  Status st = ReadWholeFile(path, text, size_t{64} << 20);
  if (st.ok()) st = ParseRoot(text, root);
  std::vector<SceneObject> found;
  SceneFile parsed;
  if (st.ok()) {
    try {
      parsed = Parse(root, std::filesystem::path(path).parent_path().string(), &found);
    } catch (const SceneError& e) {
      st = Status::Error(e.message);
    }
  }
  if (!st.ok()) return Status::Error(path + ": " + st.message());
  out = std::move(found);
  if (scene) *scene = std::move(parsed);
  return Status::OK();
}

Status SceneTextWith(std::string_view text, const std::string& folder, const std::vector<SceneFaceEntry>& faces,
                     const SceneReportInfo& report, std::string& out) {
  json root;
  if (Status st = ParseRoot(text, root); !st.ok()) return st;
  if (!root.is_object()) return Status::Error("scene: must be an object");
  const auto pointJson = [](const point& p) { return json::array({p.x, p.y, p.z}); };
  json list = json::array();
  // the item of the objects of one model, type, kind and group, once made
  std::vector<std::pair<std::string, size_t>> itemOf;
  for (const SceneFaceEntry& f : faces) {
    const char* kind = f.kind == FaceKind::Window ? "window" : "area";
    if (!f.modelItem.empty()) {
      const std::string key = f.modelItem + '\n' + f.type + '\n' + kind + '\n' + f.group + '\n' +
                              (f.floorZ ? json(*f.floorZ).dump() : std::string());
      auto found = std::find_if(itemOf.begin(), itemOf.end(), [&](const auto& k) { return k.first == key; });
      if (found != itemOf.end()) {
        for (const std::string& id : f.objectIds) {
          list[found->second]["select"]["objects"].push_back(id);
          if (!f.label.empty()) list[found->second]["labels"][id] = f.label;
        }
        continue;
      }
      json item;
      try {
        item = json::parse(f.modelItem);
      } catch (const json::exception& e) {
        return Status::Error(std::string("a face's model item is not valid JSON: ") + e.what());
      }
      item["select"] = {{"type", f.type}, {"objects", f.objectIds}};
      item["kind"] = kind;
      if (!f.group.empty()) item["group"] = f.group;
      if (f.floorZ) item["floor_z"] = *f.floorZ;
      if (!f.label.empty()) {
        for (const std::string& id : f.objectIds) item["labels"][id] = f.label;
      }
      itemOf.emplace_back(key, list.size());
      list.push_back(std::move(item));
      continue;
    }
    json item = {{"id", f.id}, {"kind", kind}};
    if (!f.label.empty() && f.label != f.id) item["label"] = f.label;
    if (!f.group.empty()) item["group"] = f.group;
    json surface = json::array();
    for (const point& p : f.surface) surface.push_back(pointJson(p));
    item["surface"] = std::move(surface);
    item["side"] = pointJson(f.side);
    if (f.reference) item["point"] = pointJson(*f.reference);
    if (f.floorZ) item["floor_z"] = *f.floorZ;
    list.push_back(std::move(item));
  }
  root.erase("surface");
  root.erase("side");
  root["faces"] = std::move(list);
  const SceneReportInfo none;
  if (report == none) {
    root.erase("report");
  } else {
    json r = json::object();
    const std::pair<const char*, const std::string*> fields[] = {
        {"project", &report.project}, {"address", &report.address},           {"author", &report.author},
        {"organisation", &report.organisation}, {"date", &report.date}, {"notes", &report.notes}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) r[key] = *value;
    root["report"] = std::move(r);
  }
  std::string written = root.dump(2) + "\n";
  SceneFile check;
  if (Status st = ParseScene(written, folder, check); !st.ok()) return st;
  out = std::move(written);
  return Status::OK();
}

Status WriteSceneFile(const std::string& path, const std::string& text) {
  SceneFile check;
  if (Status st = ParseScene(text, std::filesystem::path(path).parent_path().string(), check); !st.ok())
    return Status::Error(path + ": " + st.message());
  AtomicFile file(path);
  Status st = file.Open();
  if (st.ok()) st = file.Write(text);
  if (st.ok()) st = file.Sync();
  if (st.ok()) st = file.Commit();
  if (!st.ok()) return Status::Error(path + ": " + st.message());
  return Status::OK();
}

}  // namespace umbra
