/*
 * Turns the JSON text of a scene into a SceneFile, or into an error Status that names the field at
 * fault. ParseScene parses the text, then Parse walks the tree from the root, with small readers
 * that each check the type and limits of one value before converting it. Every reader is given the
 * dotted path of its value, so a failure deep inside a group can still say where it is. The real
 * size is read before the coordinates, because it sets the largest magnitude they may have. Boxes
 * are expanded through BoxFaces, so the groups hold nothing but polygons.
 */
#include "cli/scene.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

#include <nlohmann/json.hpp>

namespace umbra {
namespace {

using json = nlohmann::json;

// Thrown inside the parser only; ParseScene turns it into a Status.
struct SceneError {
  std::string message;
};

// Being noreturn lets callers carry on as if the check had passed: Required dereferences its
// iterator right after the call. Fail("site.latitude", "missing") yields "site.latitude: missing".
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw SceneError{path + ": " + what};
}

// The root has an empty path, so its fields get no leading dot: "side" at the top, but
// "group1[2].box" further down.
std::string Child(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}
std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Refusing unknown keys means a misspelt optional field is reported instead of silently keeping
// its default. A field newly read by a caller must also be added to that caller's list, or scenes
// using it are refused.
void RequireObject(const json& j, const std::string& path, std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path.empty() ? "scene" : path, "must be an object");
  for (const auto& item : j.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || item.key() == k;
    if (!ok) Fail(Child(path, item.key()), "unknown field");
  }
}

// The reference points into obj, so it is good only while the document lives. A key holding null
// counts as present and is left to the type check of the reader that takes it.
const json& Required(const json& obj, const std::string& path, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) Fail(Child(path, key), "missing");
  return *it;
}

// The value stays a double, and realSize only limits its magnitude: 1e39 is refused with 4 and
// accepted with 8. Angles are read with 8 whatever the scene's real size, which skips that limit.
double Number(const json& j, const std::string& path, int realSize) {
  if (!j.is_number()) Fail(path, "must be a number");
  double v = j.get<double>();
  if (!std::isfinite(v)) Fail(path, "must be a finite number");
  // The exchange files hold singles when real_size is 4.
  if (realSize == 4 && std::fabs(v) > FLT_MAX) Fail(path, "does not fit a 4-byte real");
  return v;
}

// A float without a fraction passes too, so 16.0 reads as 16 while 16.5 is refused. Both bounds
// are inclusive.
int Integer(const json& j, const std::string& path, int lo, int hi) {
  double v = 0;
  if (j.is_number_integer()) {
    v = static_cast<double>(j.get<long long>());
  } else if (j.is_number_float() && std::trunc(j.get<double>()) == j.get<double>()) {
    v = j.get<double>();
  } else {
    Fail(path, "must be a whole number");
  }
  // The range is tested on the double, before the cast, because converting a double beyond int's
  // range is undefined; 1e12 stops here.
  if (v < lo || v > hi) {
    Fail(path, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int>(v);
}

std::string Text(const json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "must be a text");
  return j.get<std::string>();
}

point Point(const json& j, const std::string& path, int realSize) {
  if (!j.is_array() || j.size() != 3) Fail(path, "must be a point [x, y, z]");
  // Braces evaluate from left to right, so with several bad coordinates the first one is reported.
  return point{Number(j[0], Index(path, 0), realSize), Number(j[1], Index(path, 1), realSize),
               Number(j[2], Index(path, 2), realSize)};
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

// Appends to out. A box adds six polygons, so positions in out need not match the indices used in
// error paths.
void Group(const json& j, const std::string& path, int realSize, PolygonList& out) {
  if (!j.is_array()) Fail(path, "must be a list of polygons and boxes");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string here = Index(path, i);
    const json& item = j[i];
    if (item.is_object()) {
      RequireObject(item, here, {"box"});
      const std::string bpath = Child(here, "box");
      const json& box = Required(item, here, "box");
      RequireObject(box, bpath, {"origin", "size", "rotation_deg"});
      point origin = Point(Required(box, bpath, "origin"), Child(bpath, "origin"), realSize);
      const std::string spath = Child(bpath, "size");
      point size = Point(Required(box, bpath, "size"), spath, realSize);
      // BoxFaces relies on positive sizes: a single negative one would mirror the box and turn its
      // faces inwards, and a zero would flatten it.
      for (int a = 0; a < 3; ++a) {
        if (!(size[a] > 0)) Fail(Index(spath, static_cast<size_t>(a)), "must be greater than 0");
      }
      double rot = 0;
      if (auto it = box.find("rotation_deg"); it != box.end()) {
        rot = Number(*it, Child(bpath, "rotation_deg"), 8);
      }
      for (pntarr& face : BoxFaces(origin, size, rot)) {
        for (size_t v = 0; v < face.size(); ++v) {
          for (int a = 0; a < 3; ++a) {
            // Origin and size can each fit a single while their sum does not: 3e38 + 3e38 exceeds
            // FLT_MAX, about 3.4e38. Hence the computed corners are checked again.
            if (realSize == 4 && std::fabs(face[v][a]) > FLT_MAX) Fail(bpath, "does not fit 4-byte reals");
          }
        }
        out.push_back(std::move(face));
      }
    } else {
      // an empty polygon is legal in the exchange files and ignored by the run
      out.push_back(Polygon(item, here, realSize, 0));
    }
  }
}

// Fields are read in the order below, not in the order of the text, and the first failure ends the
// parse.
SceneFile Parse(const json& root) {
  RequireObject(root, "", {"description", "units", "version", "real_size", "site", "output", "side",
                           "surface", "group1", "group2"});
  SceneFile s;
  if (auto it = root.find("description"); it != root.end()) s.description = Text(*it, "description");
  if (auto it = root.find("units"); it != root.end()) s.units = Text(*it, "units");
  if (auto it = root.find("version"); it != root.end()) s.settings.Version = Text(*it, "version");

  const json& rsz = Required(root, "", "real_size");
  int realSize = Integer(rsz, "real_size", 0, 8);
  // The range check alone would let 5 through; 12 has already failed it with the range message.
  if (realSize != 4 && realSize != 8) Fail("real_size", "must be 4 or 8");
  s.settings.RealSize = realSize;

  const json& site = Required(root, "", "site");
  RequireObject(site, "site", {"country", "city", "longitude", "latitude", "north", "north_deg",
                               "zone_index", "ds_start", "ds_end"});
  if (auto it = site.find("country"); it != site.end()) s.settings.Country = Text(*it, "site.country");
  if (auto it = site.find("city"); it != site.end()) s.settings.City = Text(*it, "site.city");
  // the intake refuses a site without names when reals are 8 bytes wide
  if (realSize == 8 && s.settings.Country.empty()) Fail("site.country", "must not be empty when real_size is 8");
  if (realSize == 8 && s.settings.City.empty()) Fail("site.city", "must not be empty when real_size is 8");
  s.settings.Longitude = Number(Required(site, "site", "longitude"), "site.longitude", 8);
  if (s.settings.Longitude < -180 || s.settings.Longitude > 180) {
    Fail("site.longitude", "must be from -180 to 180 (degrees, east positive)");
  }
  s.settings.Latitude = Number(Required(site, "site", "latitude"), "site.latitude", 8);
  if (s.settings.Latitude < -90 || s.settings.Latitude > 90) {
    Fail("site.latitude", "must be from -90 to 90 (degrees, north positive)");
  }
  const bool hasRad = site.contains("north"), hasDeg = site.contains("north_deg");
  if (hasRad && hasDeg) Fail("site.north_deg", "give either north (radians) or north_deg, not both");
  if (!hasRad && !hasDeg) Fail("site.north", "missing");
  // North is kept in radians, so a north_deg of 90 becomes about 1.5708. The checks above
  // guarantee that the key looked up here exists, which operator[] on a const object requires.
  s.settings.North = hasRad ? Number(site["north"], "site.north", 8)
                            : Number(site["north_deg"], "site.north_deg", 8) * std::numbers::pi / 180.0;
  s.settings.ZoneIndex = Integer(Required(site, "site", "zone_index"), "site.zone_index", 0, 39);
  // An omitted index and an explicit -1 end up the same.
  s.settings.DS_Start_Ndx = -1;
  s.settings.DS_End_Ndx = -1;
  if (auto it = site.find("ds_start"); it != site.end()) s.settings.DS_Start_Ndx = Integer(*it, "site.ds_start", -1, 8);
  if (auto it = site.find("ds_end"); it != site.end()) s.settings.DS_End_Ndx = Integer(*it, "site.ds_end", -1, 5);

  if (auto it = root.find("output"); it != root.end()) {
    RequireObject(*it, "output", {"path", "file"});
    if (auto p = it->find("path"); p != it->end()) s.settings.Path = Text(*p, "output.path");
    if (auto f = it->find("file"); f != it->end()) s.settings.File = Text(*f, "output.file");
  }

  s.side = Point(Required(root, "", "side"), "side", realSize);
  s.surface = Polygon(Required(root, "", "surface"), "surface", realSize, 3);
  if (auto it = root.find("group1"); it != root.end()) Group(*it, "group1", realSize, s.group1);
  if (auto it = root.find("group2"); it != root.end()) Group(*it, "group2", realSize, s.group2);
  return s;
}

}  // namespace

// The origin is the corner with the lowest coordinates before turning, not the centre, and the
// turn is anticlockwise seen from +z. With origin (0, 0, 0), size (2, 1, 3) and 90 degrees, corner
// (1, 0, 0) lands at about (0, 2, 0) and corner (0, 1, 0) at about (-1, 0, 0). Heights are
// unaffected by the turn.
PolygonList BoxFaces(const point& origin, const point& size, double rotation_deg) {
  const double a = rotation_deg * std::numbers::pi / 180.0;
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

Status ParseScene(std::string_view text, SceneFile& scene) {
  json root;
  try {
    root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/true);
  } catch (const json::parse_error& e) {
    return Status::Error(std::string("scene: not valid JSON: ") + e.what());
  }
  try {
    // The assignment happens only once Parse has returned, so a scene that is refused leaves the
    // caller's object as it was.
    scene = Parse(root);
  } catch (const SceneError& e) {
    return Status::Error(e.message);
  }
  return Status::OK();
}

}  // namespace umbra
