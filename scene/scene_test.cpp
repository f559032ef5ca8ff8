#include "scene/scene.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/test_support.h"
#include "model/citygml_test_support.h"
#include "model/planar.h"

namespace umbra {
namespace {

// A small valid scene; the cases below break one field at a time.
const char* const kGoodScene = R"({
  // units: metres
  "units": "metres",
  "real_size": 8,
  "site": {"country": "Australia", "city": "Sydney", "longitude": 151.21, "latitude": -33.87,
           "north": 1.5707963267948966, "zone_index": 32, "ds_start": 7, "ds_end": 2},
  "output": {"path": "/tmp/", "file": "study.csv"},
  "side": [5, -1, 1.5],
  "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 3], [0, 0, 3]],
  "group1": [[[0, -2, 0], [10, -2, 0], [10, -2, 2]]],
  "group2": [{"box": {"origin": [0, -8, 0], "size": [10, 4, 6]}}]
})";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

TEST(SceneTest, ParsesTheGoodScene) {
  SceneFile s;
  Status st = ParseScene(kGoodScene, s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.units, "metres");
  EXPECT_EQ(s.settings.RealSize, 8);
  EXPECT_EQ(s.settings.City, "Sydney");
  EXPECT_EQ(s.settings.ZoneIndex, 32);
  EXPECT_EQ(s.settings.DS_Start_Ndx, 7);
  EXPECT_EQ(s.settings.DS_End_Ndx, 2);
  EXPECT_DOUBLE_EQ(s.settings.North, 1.5707963267948966);
  EXPECT_EQ(s.settings.Path, "/tmp/");
  EXPECT_EQ(s.settings.File, "study.csv");
  EXPECT_EQ(s.side, (point{5, -1, 1.5}));
  ASSERT_EQ(s.surface.size(), 4u);
  EXPECT_EQ(s.surface[2], (point{10, 0, 3}));
  ASSERT_EQ(s.group1.size(), 1u);
  EXPECT_EQ(s.group1[0].size(), 3u);
  EXPECT_EQ(s.group2.size(), 6u);  // the box's six faces
}

TEST(SceneTest, OptionalFieldsTakeTheirDefaults) {
  SceneFile s;
  Status st = ParseScene(R"({"real_size": 4,
      "site": {"longitude": -0.1, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
      "side": [0, 1, 0], "surface": [[0, 0, 0], [1, 0, 0], [1, 0, 1]]})",
                         s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.settings.DS_Start_Ndx, -1);
  EXPECT_EQ(s.settings.DS_End_Ndx, -1);
  EXPECT_TRUE(s.settings.Country.empty());  // allowed with 4-byte reals
  EXPECT_NEAR(s.settings.North, std::numbers::pi / 2, 1e-15);
  EXPECT_TRUE(s.group1.empty());
  EXPECT_TRUE(s.group2.empty());
}

// Each broken scene must be refused with a message that starts with the field's path.
// The report's cover comes from the scene's "report"; every field may be left out.
TEST(SceneTest, TheReportsCoverIsRead) {
  SceneFile s;
  ASSERT_TRUE(ParseScene(Replace(kGoodScene, "\"units\": \"metres\"",
                                 R"("units": "metres", "report": {"project": "Rear extension, 12 Elm Road",
                                     "address": "12 Elm Road, Sydney", "author": "A. Planner",
                                     "organisation": "Studio North", "date": "2026-12-18",
                                     "notes": "Issued for comment"})"),
                         s)
                  .ok());
  EXPECT_EQ(s.report, (SceneReportInfo{"Rear extension, 12 Elm Road", "12 Elm Road, Sydney", "A. Planner",
                                       "Studio North", "2026-12-18", "Issued for comment"}));
  SceneFile plain;
  ASSERT_TRUE(ParseScene(kGoodScene, plain).ok());
  EXPECT_EQ(plain.report, SceneReportInfo{});
}

TEST(SceneTest, ErrorsNameTheField) {
  struct Case {
    const char* from;
    const char* to;
    const char* field;
  };
  const Case cases[] = {
      {"\"real_size\": 8", "\"real_size\": 6", "real_size:"},
      {"\"real_size\": 8", "\"real_size\": \"8\"", "real_size:"},
      {"\"real_size\": 8,", "", "real_size: missing"},
      {"\"latitude\": -33.87", "\"latitude\": -91", "site.latitude:"},
      {"\"longitude\": 151.21", "\"longitude\": 180.5", "site.longitude:"},
      {"\"zone_index\": 32", "\"zone_index\": 40", "site.zone_index:"},
      {"\"zone_index\": 32", "\"zone_index\": 3.5", "site.zone_index:"},
      {"\"ds_end\": 2", "\"ds_end\": 6", "site.ds_end:"},
      {"\"country\": \"Australia\"", "\"country\": \"\"", "site.country:"},
      {"\"north\": 1.5707963267948966,", "", "site.north: missing"},
      {"\"north\": 1.5707963267948966,", "\"north\": 1, \"north_deg\": 1,", "site.north_deg:"},
      {"\"side\": [5, -1, 1.5]", "\"side\": [5, -1]", "side:"},
      {"[10, 0, 3], [0, 0, 3]]", "[10, 0, \"3\"], [0, 0, 3]]", "surface[2][2]:"},
      {"\"surface\": [[0, 0, 0], [10, 0, 0], [10, 0, 3], [0, 0, 3]]", "\"surface\": [[0, 0, 0], [10, 0, 0]]",
       "surface:"},
      {"[10, -2, 2]]]", "[10, -2]]]", "group1[0][2]:"},
      {"\"size\": [10, 4, 6]", "\"size\": [10, 0, 6]", "group2[0].box.size[1]:"},
      {"\"origin\": [0, -8, 0], ", "", "group2[0].box.origin: missing"},
      {"\"size\": [10, 4, 6]", "\"size\": [10, 4, 6], \"rotation\": 5", "group2[0].box.rotation:"},
      {"\"units\": \"metres\"", "\"unit\": \"metres\"", "unit: unknown field"},
      {"\"file\": \"study.csv\"", "\"file\": 3", "output.file:"},
      {"\"units\": \"metres\"", "\"units\": \"metres\", \"report\": {\"title\": \"x\"}", "report.title: unknown field"},
      {"\"units\": \"metres\"", "\"units\": \"metres\", \"report\": {\"author\": 7}", "report.author:"},
      // daylight saving needs both rules: one alone would run an hour off
      {"\"ds_start\": 7, \"ds_end\": 2", "\"ds_start\": 7", "site.ds_end: missing"},
      {"\"ds_start\": 7, \"ds_end\": 2", "\"ds_end\": 2", "site.ds_start: missing"},
      {"\"ds_start\": 7, \"ds_end\": 2", "\"ds_start\": -1", "site.ds_end: missing"},
      // coordinates beyond 1e10 model units: refused, never dropped
      {"\"size\": [10, 4, 6]", "\"size\": [1e154, 1e154, 1e154]", "group2[0].box.size[0]: must be from -1e10 to 1e10"},
      {"\"origin\": [0, -8, 0]", "\"origin\": [0, -8, -1.5e10]", "group2[0].box.origin[2]: must be from -1e10"},
      {"\"origin\": [0, -8, 0], \"size\": [10, 4, 6]", "\"origin\": [0, 9e9, 0], \"size\": [10, 2e9, 6]",
       "group2[0].box: a vertex lies at (0, 11000000000, 0): every coordinate must be from -1e10 to 1e10"},
      {"[10, -2, 2]]]", "[10, -2, 1e11]]]", "group1[0][2][2]: must be from -1e10 to 1e10"},
      {"\"side\": [5, -1, 1.5]", "\"side\": [5, -2e10, 1.5]", "side[1]: must be from -1e10"},
      {"[10, 0, 3], [0, 0, 3]]", "[10, 0, 3], [0, 0, 1e300]]", "surface[3][2]: must be from -1e10"},
  };
  for (const Case& c : cases) {
    SceneFile s;
    s.units = "untouched";
    Status st = ParseScene(Replace(kGoodScene, c.from, c.to), s);
    ASSERT_FALSE(st.ok()) << "case " << c.field;
    EXPECT_EQ(st.message().rfind(c.field, 0), 0u) << "case " << c.field << ": got " << st.message();
    EXPECT_EQ(s.units, "untouched") << "case " << c.field;
  }
}

TEST(SceneTest, CoordinatesUpToTheLimitAreRead) {
  SceneFile s;
  const Status st = ParseScene(Replace(Replace(kGoodScene, "\"side\": [5, -1, 1.5]", "\"side\": [5, -1e10, 1.5]"),
                                       "\"origin\": [0, -8, 0], \"size\": [10, 4, 6]",
                                       "\"origin\": [-1e10, -1e10, 0], \"size\": [1e10, 1e10, 1e10]"),
                               s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.group2.size(), 6u);
}

// A key given twice in any object is refused with its path; nlohmann alone
// would keep the last one silently.
TEST(SceneTest, DuplicateKeysAreRefusedWithTheirPlace) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;  // empty: the scene is read
  };
  const Case cases[] = {
      {"\"side\": [5, -1, 1.5]", "\"side\": [5, -1, 1.5], \"side\": [5, 1, 1.5]",
       "side: the key appears twice in its object (a JSON key may appear once)"},
      {"\"zone_index\": 32", "\"zone_index\": 32, \"zone_index\": 32", "site.zone_index: the key appears twice"},
      {"\"group2\": [{\"box\": {\"origin\": [0, -8, 0], \"size\": [10, 4, 6]}}]",
       "\"group2\": [[[0, -2, 0], [1, -2, 0], [1, -2, 1]], {\"box\": {\"size\": [1, 1, 1], \"origin\": [0, -8, 0], "
       "\"size\": [10, 4, 6]}}]",
       "group2[1].box.size: the key appears twice"},
      // the same key in two objects, and one that differs only in case, are fine
      {"\"file\": \"study.csv\"", "\"file\": \"study.csv\", \"File\": 1", "output.File: unknown field"},
      {"\"path\": \"/tmp/\", ", "", ""},
  };
  for (const Case& c : cases) {
    SceneFile s;
    s.units = "untouched";
    const Status st = ParseScene(Replace(kGoodScene, c.from, c.to), s);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(st.ok()) << c.to << ": " << st.message();
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.to;
    EXPECT_EQ(st.message().rfind(c.message, 0), 0u) << c.to << ": got " << st.message();
    EXPECT_EQ(s.units, "untouched") << c.to;
  }
}

// The hostile-input probe's scenes: each refused with the field at fault.
TEST(SceneTest, HostileScenesAreRefused) {
  const std::string dir = std::string(UMBRASCOPE_SOURCE_DIR) + "/scene/testdata/hostile/";
  const struct {
    const char* file;
    const char* message;  // after "<path>: "
  } cases[] = {
      {"scene_duplicate_side_key.json", "side: the key appears twice in its object"},
      {"scene_ds_start_without_end.json", "site.ds_end: missing: daylight saving needs both ds_start and ds_end"},
      {"scene_box_1e154_casts_nothing.json", "group2[0].box.size[0]: must be from -1e10 to 1e10 (model units)"},
  };
  for (const auto& c : cases) {
    SceneFile s;
    const Status st = ReadSceneFile(dir + c.file, s);
    ASSERT_FALSE(st.ok()) << c.file;
    EXPECT_EQ(st.message().rfind(dir + c.file + ": " + c.message, 0), 0u) << c.file << ": got " << st.message();
  }
}

// Two faces of an assessment: a window on the y = 0 wall with its own
// reference point, and a garden on the ground.
// Named areas of the ground and the ground's height, for shadow plans: an
// area from a polygon or from group items, moved with the scene's origin.
TEST(SceneTest, AreasAndGroundHeight) {
  const std::string areas = R"("group2": [{"box": {"origin": [0, -8, 0], "size": [10, 4, 6]}}],
  "ground_z": 0.5,
  "areas": [{"name": "garden", "polygon": [[0, -20, 0], [10, -20, 0], [10, -12, 0]]},
            {"name": "yard", "items": [{"box": {"origin": [20, 0, 0], "size": [4, 4, 1]}}]}])";
  SceneFile s;
  ASSERT_TRUE(ParseScene(Replace(kGoodScene, R"("group2": [{"box": {"origin": [0, -8, 0], "size": [10, 4, 6]}}])", areas), s).ok());
  ASSERT_EQ(s.areas.size(), 2u);
  EXPECT_EQ(s.areas[0].name, "garden");
  EXPECT_EQ(s.areas[0].polygons.size(), 1u);
  EXPECT_EQ(s.areas[1].name, "yard");
  EXPECT_EQ(s.areas[1].polygons.size(), 6u);  // the box's faces
  ASSERT_TRUE(s.groundZ);
  EXPECT_EQ(*s.groundZ, 0.5);

  struct Case {
    const char* to;
    const char* says;
  };
  const Case cases[] = {
      {R"("areas": [{"name": "a", "polygon": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]}, {"name": "a", "polygon": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]}])",
       "areas[1].name:"},
      {R"("areas": [{"name": "a"}])", "areas[0]: give either polygon or items"},
      {R"("areas": [{"name": "", "polygon": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]}])", "areas[0].name:"},
      {R"("areas": [{"name": "a", "polygon": [[0, 0, 0], [1, 0, 0]]}])", "areas[0].polygon:"},
      {R"("areas": [{"name": "a", "colour": 1, "polygon": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]}])", "areas[0]"},
      {R"("areas": {"name": "a"})", "areas:"},
      {R"("ground_z": "low")", "ground_z:"},
  };
  for (const Case& c : cases) {
    SceneFile bad;
    const Status st = ParseScene(Replace(kGoodScene, R"("output": {"path": "/tmp/", "file": "study.csv"},)",
                                         std::string(c.to) + R"(, "output": {"path": "/tmp/", "file": "study.csv"},)"),
                                 bad);
    EXPECT_FALSE(st.ok()) << c.to;
    EXPECT_NE(st.message().find(c.says), std::string::npos) << st.message();
  }
}

const char* const kFacesScene = R"({
  "units": "m",
  "real_size": 8,
  "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
  "faces": [
    {"id": "W1", "label": "Living room", "kind": "window", "group": "No. 3",
     "surface": [[0, 0, 1], [2, 0, 1], [2, 0, 3], [0, 0, 3]], "side": [1, -1, 2], "point": [1, 0, 1.5]},
    {"id": "G1", "kind": "area",
     "surface": [[0, -10, 0], [6, -10, 0], [6, -1, 0], [0, -1, 0]], "side": [3, -5, 1]}
  ],
  "group1": [[[0, -12, 0], [6, -12, 0], [6, -12, 2]]]
})";

TEST(SceneTest, ParsesFaces) {
  SceneFile s;
  Status st = ParseScene(kFacesScene, s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.faces.size(), 2u);
  EXPECT_EQ(s.faces[0].id, "W1");
  EXPECT_EQ(s.faces[0].label, "Living room");
  EXPECT_EQ(s.faces[0].kind, FaceKind::Window);
  EXPECT_EQ(s.faces[0].group, "No. 3");
  EXPECT_EQ(s.faces[0].reference, (point{1, 0, 1.5}));
  EXPECT_EQ(s.faces[1].kind, FaceKind::Area);
  EXPECT_EQ(s.faces[1].label, "G1");  // the id when no label is given
  // without "point", the centre of the face
  EXPECT_NEAR(s.faces[1].reference.x, 3, 1e-12);
  EXPECT_NEAR(s.faces[1].reference.y, -5.5, 1e-12);
  EXPECT_NEAR(s.faces[1].reference.z, 0, 1e-12);
  // the scene still opens as a study of its first face
  EXPECT_EQ(s.surface, s.faces[0].surface);
  EXPECT_EQ(s.side, s.faces[0].side);
  EXPECT_EQ(s.group1.size(), 1u);
}

TEST(SceneTest, FaceCentroidOfAnLShape) {
  // an L of three unit squares: centroid at (5/6, 5/6)
  const pntarr l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  const point c = FaceCentroid(l);
  EXPECT_NEAR(c.x, 5.0 / 6, 1e-12);
  EXPECT_NEAR(c.y, 5.0 / 6, 1e-12);
}

TEST(SceneTest, FaceErrorsNameTheField) {
  struct Case {
    const char* from;
    const char* to;
    const char* field;
  };
  const Case cases[] = {
      {"\"kind\": \"window\"", "\"kind\": \"door\"", "faces[0].kind:"},
      {"\"id\": \"G1\", \"kind\": \"area\",", "\"kind\": \"area\",", "faces[1].id: missing"},
      {"\"id\": \"G1\"", "\"id\": \"W1\"", "faces[1].id: 'W1' is already"},
      {"\"id\": \"W1\"", "\"id\": \"\"", "faces[0].id:"},
      {"\"point\": [1, 0, 1.5]", "\"point\": [1, 0.5, 1.5]", "faces[0].point: must lie on the face's plane"},
      {"\"side\": [1, -1, 2]", "\"side\": [1, 0, 2]", "faces[0].side: lies on the face's plane"},
      {"\"side\": [3, -5, 1]}", "\"side\": [3, -5, 1], \"colour\": 1}", "faces[1].colour: unknown field"},
      {"[6, -1, 0], [0, -1, 0]]", "[6, -1, 1], [0, -1, 0]]", "faces[1].surface: is not planar: corner 0 lies 0.24875"},
      {"[[0, 0, 1], [2, 0, 1], [2, 0, 3], [0, 0, 3]]", "[[0, 0, 1], [2, 0, 1], [4, 0, 1]]",
       "faces[0].surface: has no area"},
      {"\"group1\"", "\"side\": [0, 0, 1], \"group1\"", "side:"},
      {"\"group1\"", "\"surface\": [[0, 0, 0], [1, 0, 0], [1, 1, 0]], \"group1\"", "faces: give either"},
  };
  for (const Case& c : cases) {
    SceneFile s;
    Status st = ParseScene(Replace(kFacesScene, c.from, c.to), s);
    ASSERT_FALSE(st.ok()) << "case " << c.field;
    EXPECT_EQ(st.message().rfind(c.field, 0), 0u) << "case " << c.field << ": got " << st.message();
  }
}

// Debian's FZK-Haus: eleven windows (IfcWindow), each a frame with panes
// whose largest polygons face both ways.
const char* const kFzkHaus = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";

std::string FzkFacesScene(const std::string& select) {
  return std::string(R"({"units": "m", "real_size": 8,
    "site": {"country": "DE", "city": "K", "longitude": 8.4, "latitude": 49, "north_deg": 90, "zone_index": 15},
    "faces": [{"model": ")") + kFzkHaus + R"(", "select": )" + select + R"(, "kind": "window", "group": "Haus"}],
    "group1": [{"model": ")" + kFzkHaus + R"("}]})";
}

TEST(SceneTest, FacesFromTheWindowsOfAModel) {
  ASSERT_TRUE(std::filesystem::exists(kFzkHaus)) << kFzkHaus << " is missing: install assimp-testmodels";
  SceneFile s;
  Status st = ParseScene(FzkFacesScene(R"({"type": "IfcWindow"})"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.faces.size(), 11u);
  // the house's middle, seen from above
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (PolygonView p : s.group1) {
    for (const point& v : p) {
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], v[a]);
        hi[a] = std::max(hi[a], v[a]);
      }
    }
  }
  const double mid[2] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2};
  for (const SceneFace& f : s.faces) {
    EXPECT_EQ(f.id.rfind("Fenster-"), 3u) << f.id;  // EG-Fenster-N, OG-Fenster-N: names, unique
    EXPECT_EQ(f.kind, FaceKind::Window);
    EXPECT_EQ(f.group, "Haus");
    ASSERT_FALSE(f.own.empty()) << f.id;
    // the face is the whole window's outline: a rectangle that every vertex of
    // the object falls within, seen along its normal; the object is in group 1 as placed
    ASSERT_EQ(f.surface.size(), 4u) << f.id;
    const point o = f.surface[0];
    const point ax{f.surface[1].x - o.x, f.surface[1].y - o.y, f.surface[1].z - o.z};
    const point ay{f.surface[3].x - o.x, f.surface[3].y - o.y, f.surface[3].z - o.z};
    const double lx = ax.x * ax.x + ax.y * ax.y + ax.z * ax.z, ly = ay.x * ay.x + ay.y * ay.y + ay.z * ay.z;
    for (PolygonView poly : f.own) {
      for (const point& v : poly) {
        const point d{v.x - o.x, v.y - o.y, v.z - o.z};
        const double sx = (d.x * ax.x + d.y * ax.y + d.z * ax.z) / lx, sy = (d.x * ay.x + d.y * ay.y + d.z * ay.z) / ly;
        EXPECT_TRUE(sx > -1e-9 && sx < 1 + 1e-9 && sy > -1e-9 && sy < 1 + 1e-9) << f.id;
      }
    }
    // every window of the house sits in a wall whose outer face was found
    EXPECT_TRUE(f.facadeOffset.has_value()) << f.id;
    EXPECT_NE(std::find(s.group1.begin(), s.group1.end(), f.own.front()), s.group1.end()) << f.id;
    // the side point lies outside the house, farther from its middle than the face
    const double out = std::hypot(f.side.x - mid[0], f.side.y - mid[1]);
    const double at = std::hypot(f.reference.x - mid[0], f.reference.y - mid[1]);
    EXPECT_GT(out, at) << f.id;
  }
  // facing south (north is +y here): a part of the windows, each facing within 45 degrees of -y
  const std::vector<SceneFace> all = s.faces;
  st = ParseScene(FzkFacesScene(R"({"type": "IfcWindow", "facing_within_deg_of_south": 45})"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_GT(s.faces.size(), 0u);
  EXPECT_LT(s.faces.size(), all.size());
  size_t south = 0;
  for (const SceneFace& f : all) {
    const double dx = f.side.x - f.reference.x, dy = f.side.y - f.reference.y;
    const bool facesSouth = -dy / std::hypot(dx, dy) >= std::cos(std::numbers::pi / 4);
    south += facesSouth ? 1 : 0;
    const bool kept = std::any_of(s.faces.begin(), s.faces.end(), [&](const SceneFace& g) { return g.id == f.id; });
    EXPECT_EQ(kept, facesSouth) << f.id;
  }
  EXPECT_EQ(s.faces.size(), south);

  // by name within the type
  st = ParseScene(FzkFacesScene(R"({"type": "IfcWindow", "objects": ["OG-Fenster-1"]})"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.faces.size(), 1u);
  EXPECT_EQ(s.faces[0].id, "OG-Fenster-1");

  struct Case {
    const char* select;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type": "IfcSkylight"})", "faces[0].select: no object of type 'IfcSkylight'"},
      {R"({"type": "IfcWindow", "objects": ["Fenster-99"]})", "faces[0].select.objects[0]: no object 'Fenster-99'"},
      {R"({"kind": "IfcWindow"})", "faces[0].select.kind: unknown field"},
      {R"({"objects": []})", "faces[0].select.type: missing"},
      {R"({"type": "IfcWindow", "facing_within_deg_of_south": 181})",
       "faces[0].select.facing_within_deg_of_south: must be from 0 to 180"},
      {R"({"type": "IfcWindow", "building": "B"})", "faces[0].select.building: no building 'B'"},
  };
  for (const Case& c : cases) {
    st = ParseScene(FzkFacesScene(c.select), s);
    ASSERT_FALSE(st.ok()) << c.select;
    EXPECT_EQ(st.message().rfind(c.message, 0), 0u) << c.select << ": got " << st.message();
  }
}

// In a scene with a CRS, an IFC model stands at its site: its origin at the
// site's latitude and longitude (52.516667 N, 13.4 E: 391431.815 E,
// 5819708.966 N in ETRS89 / UTM 33, by cs2cs), turned so that its true north
// is the CRS's there; the windows that face south do so in either frame.
TEST(SceneTest, AnIfcModelStandsAtItsSiteInASceneCrs) {
  ASSERT_TRUE(std::filesystem::exists(kFzkHaus)) << kFzkHaus << " is missing: install assimp-testmodels";
  const auto scene = [](const std::string& crs) {
    return std::string(R"({"units": "m", "real_size": 8,)") + crs + R"(
    "site": {"from_model": ")" + kFzkHaus + R"(", "country": "DE", "city": "B", "zone_index": 16},
    "faces": [{"model": ")" + kFzkHaus + R"(", "select": {"type": "IfcWindow", "facing_within_deg_of_south": 30},
               "kind": "window"}],
    "group1": [{"model": ")" + kFzkHaus + R"("}]})";
  };
  SceneFile local, placed;
  Status st = ParseScene(scene(""), local);
  ASSERT_TRUE(st.ok()) << st.message();
  st = ParseScene(scene(R"( "crs": "EPSG:25833",)"), placed);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_FALSE(local.faces.empty());
  ASSERT_EQ(placed.faces.size(), local.faces.size());
  for (size_t i = 0; i < local.faces.size(); ++i) EXPECT_EQ(placed.faces[i].id, local.faces[i].id);
  // the house (some 12 m across) around the site's point
  EXPECT_EQ(local.origin, point{});
  for (const SceneFace& f : placed.faces) {
    EXPECT_NEAR(f.reference.x + placed.origin.x, 391431.815, 20) << f.id;
    EXPECT_NEAR(f.reference.y + placed.origin.y, 5819708.966, 20) << f.id;
    EXPECT_NEAR(f.reference.z + placed.origin.z, local.faces[&f - placed.faces.data()].reference.z, 1e-9) << f.id;
  }
  // north: the model's +y, turned by the convergence of zone 33 at 13.4 E (about -1.3 degrees)
  EXPECT_NEAR(local.settings.North, std::numbers::pi / 2, 1e-9);
  EXPECT_NEAR((placed.settings.North - local.settings.North) * 180 / std::numbers::pi, -1.27, 0.05);
}

// A CityGML street without a CRS, in metres: house A (gabled, its ridge
// along x) and, 20 m east, house B, so that B's west wall lies on the
// model's east side of the middle but faces west, away from B.
std::string StreetGml() {
  return testing::CityGmlDocument(2, "", {testing::GabledHouse("A", {0, 0, 0}, 10, 8, 6, 3),
                                          testing::GabledHouse("B", {30, 0, 0}, 10, 8, 6, 3)});
}

std::string StreetFacesScene(const std::string& folder, double northDeg, const std::string& select) {
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "DE", "city": "B", "longitude": 13.4, "latitude": 52.5, "north_deg": )" +
         std::to_string(northDeg) + R"(, "zone_index": 16},
    "faces": [{"model": ")" + folder + R"(street.gml", "select": )" + select +
         R"(, "kind": "area", "group": "Street"}],
    "group1": [{"model": ")" + folder + R"(street.gml"}]})";
}

// A model's faces take the labels the scene gives them by object id; the
// others keep their object's name. Labels that cannot be placed are refused.
TEST(SceneTest, FacesFromAModelTakeTheLabelsGivenByObject) {
  testing::TempFolder dir;
  dir.Put("street.gml", StreetGml());
  const std::string walls = R"({"gml_type": "WallSurface", "building": "A"})";
  SceneFile plain, labelled;
  ASSERT_TRUE(ParseScene(StreetFacesScene(dir.path(), 90, walls), plain).ok());
  Status st = ParseScene(
      StreetFacesScene(dir.path(), 90, walls + R"(, "labels": {"A_wall_s": "Front, living room", "A_wall_n": "Back"})"),
      labelled);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(labelled.faces.size(), plain.faces.size());
  for (size_t i = 0; i < plain.faces.size(); ++i) {
    const std::string& id = plain.faces[i].id;
    const std::string want = id == "A_wall_s" ? "Front, living room" : id == "A_wall_n" ? "Back" : plain.faces[i].label;
    EXPECT_EQ(labelled.faces[i].label, want) << id;
    EXPECT_EQ(labelled.faces[i].id, id);  // a label never changes the id
    EXPECT_EQ(labelled.faces[i].surface, plain.faces[i].surface) << id;
  }
  const struct {
    const char* labels;
    const char* message;
  } errors[] = {
      {R"(["Front"])", "faces[0].labels: must be an object"},
      {R"({"A_wall_s": ""})", "faces[0].labels.A_wall_s: must not be empty"},
      {R"({"A_wall_s": 3})", "faces[0].labels.A_wall_s: "},
      {R"({"B_wall_s": "Not this building's"})", "faces[0].labels.B_wall_s: names no object of the selection"},
  };
  for (const auto& e : errors) {
    SceneFile s;
    st = ParseScene(StreetFacesScene(dir.path(), 90, walls + R"(, "labels": )" + e.labels), s);
    ASSERT_FALSE(st.ok()) << e.labels;
    EXPECT_EQ(st.message().rfind(e.message, 0), 0u) << e.labels << ": got " << st.message();
  }
}

TEST(SceneTest, FacesFromTheBoundarySurfacesOfACityModel) {
  testing::TempFolder dir;
  dir.Put("street.gml", StreetGml());
  struct Case {
    double northDeg;
    const char* select;
    std::vector<std::string> ids;  // the faces, in file order
  };
  const Case cases[] = {
      {90, R"({"gml_type": "WallSurface", "building": "A"})", {"A_wall_s", "A_wall_n", "A_wall_e", "A_wall_w"}},
      {90, R"({"type": "WallSurface", "building": "A"})", {"A_wall_s", "A_wall_n", "A_wall_e", "A_wall_w"}},
      {90, R"({"gml_type": "WallSurface", "type": "WallSurface", "building": "B", "facing_within_deg_of_south": 45})",
       {"B_wall_s"}},
      // east and west walls are 90 degrees from south: within 90, not within 89
      {90, R"({"gml_type": "WallSurface", "building": "A", "facing_within_deg_of_south": 90})",
       {"A_wall_s", "A_wall_e", "A_wall_w"}},
      {90, R"({"gml_type": "WallSurface", "facing_within_deg_of_south": 89})", {"A_wall_s", "B_wall_s"}},
      {90, R"({"gml_type": "RoofSurface", "facing_within_deg_of_south": 30})", {"A_roof_s", "B_roof_s"}},
      // north along +x: due south is -x, the west walls
      {0, R"({"gml_type": "WallSurface", "facing_within_deg_of_south": 10})", {"A_wall_w", "B_wall_w"}},
      // north 30 degrees west of +y: south is 30 degrees east of -y, the south walls still nearest
      {120, R"({"gml_type": "WallSurface", "facing_within_deg_of_south": 31})", {"A_wall_s", "B_wall_s"}},
      {120, R"({"gml_type": "WallSurface", "facing_within_deg_of_south": 29})", {}},
      {90, R"({"gml_type": "GroundSurface", "objects": ["B_ground"]})", {"B_ground"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.select) + " north " + std::to_string(c.northDeg));
    SceneFile s;
    const Status st = ParseScene(StreetFacesScene(dir.path(), c.northDeg, c.select), s);
    if (c.ids.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message().rfind("faces[0].select.facing_within_deg_of_south: none of the", 0), 0u)
          << st.message();
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.message();
    std::vector<std::string> ids;
    for (const SceneFace& f : s.faces) ids.push_back(f.id);
    EXPECT_EQ(ids, c.ids);
    for (const SceneFace& f : s.faces) {
      EXPECT_EQ(f.kind, FaceKind::Area);
      EXPECT_EQ(f.group, "Street");
      // the face is its surface's own polygon, which casts no shadow on it
      ASSERT_EQ(f.own.size(), 1u) << f.id;
      EXPECT_EQ(f.own[0], f.surface) << f.id;
      // the side point is outside the face's building: away from its middle
      const double midX = f.id[0] == 'A' ? 5 : 35, midY = 4;
      const point d{f.side.x - f.reference.x, f.side.y - f.reference.y, f.side.z - f.reference.z};
      if (f.id.find("ground") != std::string::npos) continue;
      EXPECT_GT(d.x * (f.reference.x - midX) + d.y * (f.reference.y - midY), 0) << f.id;
    }
  }
  // the side of the walls: south walls face -y, and B's west wall -x although
  // it stands east of the model's middle
  SceneFile s;
  Status st = ParseScene(StreetFacesScene(dir.path(), 90, R"({"gml_type": "WallSurface", "building": "B"})"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  for (const SceneFace& f : s.faces) {
    if (f.id == "B_wall_w") {
      EXPECT_LT(f.side.x, 30) << f.side.x;
    } else if (f.id == "B_wall_s") {
      EXPECT_LT(f.side.y, 0) << f.side.y;
      EXPECT_NEAR(PolygonAreaNormal(f.surface).area, 60, 1e-9);
    }
  }

  const struct {
    const char* select;
    const char* message;
  } errors[] = {
      {R"({"gml_type": "WallSurface", "building": "C"})", "faces[0].select.building: no building 'C'"},
      {R"({"gml_type": "WallSurface", "building": ""})", "faces[0].select.building: must name a building"},
      {R"({"gml_type": "WallSurface", "type": "RoofSurface"})", "faces[0].select.gml_type: names another type"},
      {R"({"gml_type": "Window"})", "faces[0].select: no object of type 'Window'"},
      {R"({"gml_type": "WallSurface", "facing_within_deg_of_south": -1})",
       "faces[0].select.facing_within_deg_of_south: must be from 0 to 180"},
  };
  for (const auto& e : errors) {
    st = ParseScene(StreetFacesScene(dir.path(), 90, e.select), s);
    ASSERT_FALSE(st.ok()) << e.select;
    EXPECT_EQ(st.message().rfind(e.message, 0), 0u) << e.select << ": got " << st.message();
  }
}

// The ground's height from a city model's ground surfaces: A on the ground
// at 0 and B at 2 m (10 m x 8 m each), C at 10 m on twice their footprint
// (20 m x 8 m), so by hand the mean over their plan is (0 x 80 + 2 x 80 +
// 10 x 160) / 320 = 5.5 and the lowest 0; A's two roof planes, each from
// its 6 m eaves to its 9 m ridge, have the mean 7.5 over their plan.
TEST(SceneTest, TheGroundHeightFromACityModel) {
  testing::TempFolder dir;
  dir.Put("slope.gml", testing::CityGmlDocument(2, "", {testing::GabledHouse("A", {0, 0, 0}, 10, 8, 6, 3),
                                                        testing::GabledHouse("B", {30, 0, 2}, 10, 8, 6, 3),
                                                        testing::GabledHouse("C", {60, 0, 10}, 20, 8, 6, 3)}));
  const auto scene = [&](const std::string& ground) {
    return R"({"units": "m", "real_size": 8,
      "site": {"country": "DE", "city": "B", "longitude": 13.4, "latitude": 52.5, "north_deg": 90, "zone_index": 16},
      "side": [5, -1, 1], "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 6], [0, 0, 6]],
      "group1": [{"model": ")" + dir.path() + R"(slope.gml"}], )" + ground + "}";
  };
  const std::string model = R"("model": ")" + dir.path() + R"(slope.gml", )";
  struct Case {
    std::string ground;
    double z;  // the ground's height, or NaN for an error
    const char* message;
  };
  const double kError = std::nan("");
  const Case cases[] = {
      {model + R"("select": {"gml_type": "GroundSurface"}})", 5.5, ""},
      {model + R"("select": {"gml_type": "GroundSurface"}, "height": "mean"})", 5.5, ""},
      {model + R"("select": {"gml_type": "GroundSurface"}, "height": "lowest"})", 0, ""},
      {model + R"("select": {"type": "GroundSurface", "building": "B"}})", 2, ""},
      {model + R"("select": {"gml_type": "GroundSurface", "objects": ["A_ground", "B_ground"]}})", 1, ""},
      {model + R"("offset": [0, 0, 100], "select": {"gml_type": "GroundSurface"}})", 105.5, ""},
      {model + R"("select": {"gml_type": "RoofSurface", "building": "A"}})", 7.5, ""},
      {model + R"("select": {"gml_type": "WallSurface"}, "height": "lowest"})", 0, ""},
      {model + R"("select": {"gml_type": "WallSurface"}})", kError, "ground.select: the selected objects cover no area"},
      {model + R"("select": {"gml_type": "ReliefFeature"}})", kError, "ground.select: no object of type 'ReliefFeature'"},
      {model + R"("select": {"gml_type": "GroundSurface"}, "height": "middle"})", kError, "ground.height: must be"},
      {model + R"("select": {"gml_type": "GroundSurface", "building": "D"}})", kError, "ground.select: no object"},
      {model + R"("select": {}})", kError, "ground.select.type: missing"},
      {model + R"("select": {"gml_type": "GroundSurface"}}, "ground_z": 3)", kError, "ground: give either ground or"},
      {R"("select": {"gml_type": "GroundSurface"}})", kError, "ground.model: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ground);
    SceneFile s;
    const Status st = ParseScene(scene(R"("ground": {)" + c.ground), s);
    if (std::isnan(c.z)) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message().rfind(c.message, 0), 0u) << st.message();
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_TRUE(s.groundZ.has_value());
    EXPECT_NEAR(*s.groundZ, c.z, 1e-9);
  }
}

// The objects a window lists are the faces the scene's parser would take,
// and a scene written with some of them ticked and a face typed in reads
// back to those faces.
TEST(SceneTest, ObjectsListedAndAWrittenSceneReadsBack) {
  testing::TempFolder dir;
  dir.Put("street.gml", StreetGml());
  const std::string scene = Replace(StreetFacesScene(dir.path(), 90, R"({"gml_type": "WallSurface"})"),
                                    R"("group1")", R"("report": {"project": "Old"}, "group1")");
  dir.Put("scene.json", scene);
  std::vector<SceneObject> objects;
  SceneFile read, listed;
  Status st = ListSceneObjects(dir.path() + "scene.json", objects, &listed);
  ASSERT_TRUE(st.ok()) << st.message();
  // the scene itself comes with the list, as it reads on its own
  ASSERT_TRUE(ReadSceneFile(dir.path() + "scene.json", read).ok());
  ASSERT_EQ(listed.faces.size(), read.faces.size());
  for (size_t i = 0; i < read.faces.size(); ++i) EXPECT_EQ(listed.faces[i].surface, read.faces[i].surface);
  EXPECT_EQ(listed.group1, read.group1);
  EXPECT_EQ(listed.report, read.report);
  const auto find = [&](const std::string& id) {
    auto it = std::find_if(objects.begin(), objects.end(), [&](const SceneObject& o) { return o.id == id; });
    EXPECT_NE(it, objects.end()) << id;
    return it == objects.end() ? SceneObject{} : *it;
  };
  // north is +y: south walls face 0 degrees from south, east and west 90, north 180; the ground is level
  const struct {
    const char* id;
    const char* type;
    double fromSouth_deg;
  } cases[] = {{"A_wall_s", "WallSurface", 0},   {"A_wall_e", "WallSurface", 90}, {"B_wall_w", "WallSurface", 90},
               {"B_wall_n", "WallSurface", 180}, {"B_ground", "GroundSurface", NAN}};
  for (const auto& c : cases) {
    const SceneObject o = find(c.id);
    EXPECT_EQ(o.type, c.type) << c.id;
    EXPECT_EQ(o.building, std::string(1, c.id[0])) << c.id;
    EXPECT_TRUE(o.usable) << c.id;
    EXPECT_EQ(o.kind, FaceKind::Area) << c.id;
    if (std::isnan(c.fromSouth_deg)) {
      EXPECT_TRUE(std::isnan(o.degreesFromSouth)) << c.id << " " << o.degreesFromSouth;
    } else {
      EXPECT_NEAR(o.degreesFromSouth, c.fromSouth_deg, 1e-9) << c.id;
    }
  }
  EXPECT_NEAR(find("B_wall_s").area, 60, 1e-9);

  // tick the walls facing within 89 degrees of south, type a garden in
  std::vector<SceneFaceEntry> entries;
  for (const SceneObject& o : objects) {
    if (o.type != "WallSurface" || !FacesWithinOfSouth(o.degreesFromSouth, 89)) continue;
    SceneFaceEntry e;
    e.kind = o.kind;
    e.group = "Street";
    e.modelItem = o.modelItem;
    e.type = o.type;
    e.objectIds = {o.id};
    if (o.id == "A_wall_s") e.label = "Front wall";
    entries.push_back(e);
  }
  SceneFaceEntry garden;
  garden.kind = FaceKind::Area;
  garden.id = "G1";
  garden.label = "Garden";
  garden.group = "No. 1";
  garden.surface = {{12, -10, 0}, {18, -10, 0}, {18, -4, 0}, {12, -4, 0}};
  garden.side = {15, -7, 1};
  entries.push_back(garden);
  const SceneReportInfo cover{"Project", "", "Author", "", "2026-01-02", ""};
  std::string text;
  st = SceneTextWith(scene, dir.path(), entries, cover, text);
  ASSERT_TRUE(st.ok()) << st.message();
  st = WriteSceneFile(dir.path() + "saved.json", text);
  ASSERT_TRUE(st.ok()) << st.message();
  SceneFile saved, direct;
  st = ReadSceneFile(dir.path() + "saved.json", saved);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_TRUE(ParseScene(StreetFacesScene(dir.path(), 90,
                                          R"({"gml_type": "WallSurface", "facing_within_deg_of_south": 89})"),
                         direct)
                  .ok());
  ASSERT_EQ(saved.faces.size(), direct.faces.size() + 1);
  for (size_t i = 0; i < direct.faces.size(); ++i) {
    EXPECT_EQ(saved.faces[i].id, direct.faces[i].id);
    EXPECT_EQ(saved.faces[i].surface, direct.faces[i].surface) << direct.faces[i].id;
    EXPECT_EQ(saved.faces[i].side, direct.faces[i].side) << direct.faces[i].id;
    EXPECT_EQ(saved.faces[i].group, "Street");
    EXPECT_EQ(saved.faces[i].objectId, direct.faces[i].id);
    EXPECT_EQ(saved.faces[i].label, direct.faces[i].id == "A_wall_s" ? "Front wall" : direct.faces[i].label);
  }
  const SceneFace& g = saved.faces.back();
  EXPECT_EQ(g.id, "G1");
  EXPECT_EQ(g.label, "Garden");
  EXPECT_EQ(g.group, "No. 1");
  EXPECT_EQ(g.kind, FaceKind::Area);
  EXPECT_EQ(g.surface.size(), 4u);
  EXPECT_EQ(saved.report, cover);
  EXPECT_EQ(saved.group1, direct.group1);

  // a face that could not be one: refused with the parser's message, the saved scene left as it was
  const std::string before = dir.Get("saved.json");
  garden.surface = {{12, -10, 0}, {18, -10, 0}, {24, -10, 0}};
  entries.back() = garden;
  std::string bad;
  st = SceneTextWith(scene, dir.path(), entries, cover, bad);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("surface: has no area"), std::string::npos) << st.message();
  EXPECT_TRUE(bad.empty());
  st = WriteSceneFile(dir.path() + "saved.json", "{\"real_size\": 8}");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(dir.Get("saved.json"), before);

  // a scene that cannot be read lists nothing and says why, with its path
  dir.Put("broken.json", Replace(scene, R"("real_size": 8)", R"("real_size": 5)"));
  const std::vector<SceneObject> kept = objects;
  st = ListSceneObjects(dir.path() + "broken.json", objects);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind(dir.path() + "broken.json: real_size: must be 4 or 8", 0), 0u) << st.message();
  EXPECT_EQ(objects.size(), kept.size());
}

TEST(SceneTest, RefusesWhatTheExchangeFilesCannotHold) {
  SceneFile s;
  // a 4-byte real cannot hold 1e39
  Status st = ParseScene(Replace(Replace(kGoodScene, "\"real_size\": 8", "\"real_size\": 4"), "[5, -1, 1.5]",
                                 "[5, -1, 1e39]"),
                         s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("side[2]:", 0), 0u) << st.message();

  // cut short, and a number no double holds: both refused as JSON, not thrown
  for (const std::string& text : {std::string("{\"real_size\": 8,"), Replace(kGoodScene, "[5, -1, 1.5]", "[5, -1, 1e999]")}) {
    st = ParseScene(text, s);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("not valid JSON"), std::string::npos) << st.message();
  }

  st = ParseScene("[1, 2]", s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "scene: must be an object");
}

// Invariants of the box shorthand: six planar quads, every corner on the
// box, each face's area that of the matching side.
TEST(SceneTest, BoxFacesCoverTheTurnedBox) {
  const point origin{100, 200, 5};
  const point size{4, 2, 3};
  PolygonList faces = BoxFaces(origin, size, 30);
  ASSERT_EQ(faces.size(), 6u);
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  double areaSum = 0;
  for (PolygonView f : faces) {
    ASSERT_EQ(f.size(), 4u);
    for (const point& p : f) {
      // back into the box's own frame
      const double dx = p.x - origin.x, dy = p.y - origin.y;
      const double u = dx * c + dy * s, v = -dx * s + dy * c;
      EXPECT_TRUE(std::fabs(u) < 1e-9 || std::fabs(u - size.x) < 1e-9) << u;
      EXPECT_TRUE(std::fabs(v) < 1e-9 || std::fabs(v - size.y) < 1e-9) << v;
      EXPECT_TRUE(p.z == origin.z || p.z == origin.z + size.z) << p.z;
    }
    // area of a planar quad: half the norm of the cross product of its diagonals
    const point d1{f[2].x - f[0].x, f[2].y - f[0].y, f[2].z - f[0].z};
    const point d2{f[3].x - f[1].x, f[3].y - f[1].y, f[3].z - f[1].z};
    const point n{d1.y * d2.z - d1.z * d2.y, d1.z * d2.x - d1.x * d2.z, d1.x * d2.y - d1.y * d2.x};
    areaSum += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  }
  EXPECT_NEAR(areaSum, 2 * (4 * 2 + 4 * 3 + 2 * 3), 1e-9);
}


// A wall (10 x 3 in the plane y = 0, wound to face -y) and a unit box, as OBJ
// groups, in a folder of their own; scenes refer to it by a relative path.
const char* const kWallAndBox =
    "g wall\n"
    "v 0 0 0\nv 10 0 0\nv 10 0 3\nv 0 0 3\n"
    "f 1 2 3\nf 1 3 4\n"
    "g box\n"
    "v 0 -5 0\nv 1 -5 0\nv 1 -4 0\nv 0 -4 0\nv 0 -5 1\nv 1 -5 1\nv 1 -4 1\nv 0 -4 1\n"
    "f 5 7 6\nf 5 8 7\nf 9 10 11\nf 9 11 12\nf 5 6 10\nf 5 10 9\nf 7 8 12\nf 7 12 11\nf 6 7 11\nf 6 11 10\n"
    "f 8 5 9\nf 8 9 12\n";

class SceneModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "umbra-scene-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ / "models");
    std::ofstream(dir_ / "models" / "site.obj") << kWallAndBox;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // kGoodScene with its units, surface and groups replaced.
  static std::string With(const std::string& units, const std::string& surface, const std::string& group1,
                          const std::string& group2 = "[]") {
    std::string t = Replace(kGoodScene, "\"units\": \"metres\"", "\"units\": \"" + units + "\"");
    t = Replace(t, "\"surface\": [[0, 0, 0], [10, 0, 0], [10, 0, 3], [0, 0, 3]]", "\"surface\": " + surface);
    t = Replace(t, "\"group1\": [[[0, -2, 0], [10, -2, 0], [10, -2, 2]]]", "\"group1\": " + group1);
    return Replace(t, "\"group2\": [{\"box\": {\"origin\": [0, -8, 0], \"size\": [10, 4, 6]}}]",
                   "\"group2\": " + group2);
  }

  Status Parse(const std::string& text, SceneFile& s) { return ParseScene(text, dir_.string(), s); }

  std::filesystem::path dir_;
};

const char* const kPlainSurface = "[[0, 0, 0], [10, 0, 0], [10, 0, 3], [0, 0, 3]]";

TEST_F(SceneModelTest, ModelItemsAreScaledTurnedMovedAndFiltered) {
  SceneFile s;
  // the box's vertex (1, -5, 0) in metres: 100 cm, turned 90 degrees to
  // (500, 100, 0), moved by (1, 2, 3) to (501, 102, 3)
  Status st = Parse(With("cm", kPlainSurface,
                         R"([{"model": "models/site.obj", "units": "m", "objects": ["box"],
                              "rotation_deg": 90, "offset": [1, 2, 3]}])",
                         R"([[[0, -1, 0], [1, -1, 0], [1, -1, 1]], {"model": "models/site.obj", "exclude": ["box"]}])"),
                    s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.group1.size(), 6u);
  // read once for both items; an OBJ file states no unit of its own
  ASSERT_EQ(s.modelCounts.size(), 1u);
  EXPECT_EQ(s.modelCounts[0].units, "");
  bool seen = false;
  for (PolygonView poly : s.group1) {
    for (const point& p : poly) {
      // every corner: x in {401, 501}, y in {2, 102}, z in {3, 103}
      EXPECT_TRUE(std::fabs(p.x - 401) < 1e-9 || std::fabs(p.x - 501) < 1e-9) << p.x;
      EXPECT_TRUE(std::fabs(p.y - 2) < 1e-9 || std::fabs(p.y - 102) < 1e-9) << p.y;
      EXPECT_TRUE(p.z == 3 || p.z == 103) << p.z;
      seen = seen || (std::fabs(p.x - 501) < 1e-9 && std::fabs(p.y - 102) < 1e-9 && p.z == 3);
    }
  }
  EXPECT_TRUE(seen);
  // the plain polygon first, then the wall only, in its own coordinates: no
  // unit given for it, so taken to be in the scene's
  ASSERT_EQ(s.group2.size(), 2u);
  EXPECT_EQ(s.group2[0].size(), 3u);
  EXPECT_EQ(s.group2[1], (pntarr{{0, 0, 0}, {10, 0, 0}, {10, 0, 3}, {0, 0, 3}}));
  EXPECT_EQ(s.models, std::vector<std::string>{(dir_ / "models/site.obj").string()});

  // the same scene in millimetres: the box is ten times as large again
  st = Parse(With("mm", kPlainSurface, R"([{"model": "models/site.obj", "units": "cm", "objects": ["box"]}])"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.group1.size(), 6u);
  double maxX = 0;
  for (PolygonView poly : s.group1)
    for (const point& p : poly) maxX = std::max(maxX, p.x);
  EXPECT_DOUBLE_EQ(maxX, 10.0);

  // the old call takes the path from the current folder, where there is no model
  st = ParseScene(With("m", kPlainSurface, R"([{"model": "models/site.obj"}])"), s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("group1[0].model: models/site.obj: no such file", 0), 0u) << st.message();
}

TEST_F(SceneModelTest, TheFaceComesFromAModelObject) {
  SceneFile s;
  Status st = Parse(With("metres", R"({"model": "models/site.obj", "object": "wall"})",
                         R"([{"model": "./models/../models/site.obj"}])"),
                    s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.surface, (pntarr{{0, 0, 0}, {10, 0, 0}, {10, 0, 3}, {0, 0, 3}}));
  // the scene's own side point stays
  EXPECT_EQ(s.side, (point{5, -1, 1.5}));
  // the wall casts no shadow on itself, under any spelling of the file:
  // only the box's six faces are left
  EXPECT_EQ(s.group1.size(), 6u);
  EXPECT_EQ(s.models.size(), 1u);

  // without a side: the centroid moved along the wall's own normal (-y) by a
  // tenth of its 10-long extent
  std::string noSide = Replace(With("m", R"({"model": "models/site.obj", "object": "wall", "offset": [0, 0, 1]})",
                                    "[]"),
                               "\"side\": [5, -1, 1.5],", "");
  st = Parse(noSide, s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_NEAR(s.side.x, 5, 1e-12);
  EXPECT_NEAR(s.side.y, -1, 1e-12);
  EXPECT_NEAR(s.side.z, 2.5, 1e-12);

  // the box has six equal sides: the normal picks the top one
  st = Parse(Replace(noSide, "\"object\": \"wall\"", "\"object\": \"box\", \"normal\": [0.1, 0, 2]"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.surface.size(), 4u);
  for (const point& p : s.surface) EXPECT_EQ(p.z, 2.0);
  EXPECT_NEAR(s.side.z, 2.1, 1e-12);
}

// Each broken model item or face is refused with the field's path first.
TEST_F(SceneModelTest, ModelErrorsNameTheField) {
  struct Case {
    std::string units, surface, group1;
    const char* field;
  };
  const std::string wall = R"({"model": "models/site.obj", "object": "wall"})";
  const Case cases[] = {
      {"m", kPlainSurface, R"([{"model": "models/missing.obj"}])", "group1[0].model: "},
      {"m", kPlainSurface, R"([{"model": "models/site.obj", "scale": 2}])", "group1[0].scale: unknown field"},
      {"m", kPlainSurface, R"([{"model": "models/site.obj", "units": "yd"}])", "group1[0].units: must be one of"},
      {"metres", kPlainSurface, R"([{"model": "models/site.obj", "units": "m"}])",
       "group1[0].units: the model is in m but the scene's \"units\" (\"metres\")"},
      {"", kPlainSurface, R"([{"model": "models/site.obj", "units": "ft"}])",
       "group1[0].units: the model is in ft but the scene gives no \"units\""},
      {"m", kPlainSurface, R"([{"model": "models/site.obj", "objects": ["box", "shed"]}])",
       "group1[0].objects[1]: no object 'shed'"},
      {"m", kPlainSurface, R"([{"model": "models/site.obj", "exclude": ["shed"]}])",
       "group1[0].exclude[0]: no object 'shed'"},
      {"m", kPlainSurface, R"([{"model": "models/site.obj", "offset": [1, 2]}])", "group1[0].offset:"},
      {"m", kPlainSurface, R"([{"model": 3}])", "group1[0].model: must be a text"},
      {"m", R"({"model": "models/site.obj", "object": "shed"})", "[]", "surface.object: no object 'shed'"},
      {"m", R"({"model": "models/site.obj"})", "[]", "surface.object: missing"},
      {"m", R"({"model": "models/site.obj", "object": "box"})", "[]",
       "surface.object: 'box' has more than one largest polygon"},
      {"m", R"({"model": "models/site.obj", "object": "wall", "normal": [0, 0, 0]})", "[]", "surface.normal:"},
      {"m", R"({"model": "models/site.obj", "object": "wall", "side": [0, 1, 0]})", "[]",
       "surface.side: unknown field"},
  };
  for (const Case& c : cases) {
    SceneFile s;
    s.units = "untouched";
    Status st = Parse(With(c.units, c.surface, c.group1), s);
    ASSERT_FALSE(st.ok()) << "case " << c.field;
    EXPECT_EQ(st.message().rfind(c.field, 0), 0u) << "case " << c.field << ": got " << st.message();
    EXPECT_EQ(s.units, "untouched") << "case " << c.field;
  }
  // a side may be left out only when a model gives the face
  SceneFile s;
  Status st = Parse(Replace(With("m", kPlainSurface, "[]"), "\"side\": [5, -1, 1.5],", ""), s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("side: missing", 0), 0u) << st.message();
}

// A scene file's models are found beside it, whatever the current folder.
TEST_F(SceneModelTest, ReadSceneFileFindsModelsBesideIt) {
  std::ofstream(dir_ / "scene.json") << With("m", kPlainSurface, R"([{"model": "models/site.obj"}])");
  SceneFile s;
  Status st = ReadSceneFile((dir_ / "scene.json").string(), s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.group1.size(), 7u);
  st = ReadSceneFile((dir_ / "none.json").string(), s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind((dir_ / "none.json").string() + ": ", 0), 0u) << st.message();
}


// A glTF file states its unit (metres, y up): it is converted into the
// scene's unit whatever the item says, and refused when the scene's unit is
// free text.
TEST_F(SceneModelTest, AModelThatStatesItsUnitIsConverted) {
  // one triangle (0,0,0), (2,0,0), (0,1,0) in the file's y-up frame
  std::ofstream(dir_ / "models" / "roof.gltf")
      << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":"roof"}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"buffers":[{"byteLength":36,)"
         R"("uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
         R"("bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,)"
         R"("count":3,"type":"VEC3","min":[0,0,0],"max":[2,1,0]}]})";
  SceneFile s;
  Status st = Parse(With("cm", kPlainSurface, R"([{"model": "models/roof.gltf", "units": "ft"}])"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.group1.size(), 1u);
  pntarr tri(s.group1[0].begin(), s.group1[0].end());
  std::sort(tri.begin(), tri.end(), [](const point& a, const point& b) { return a.x + a.z < b.x + b.z; });
  ASSERT_EQ(tri.size(), 3u);
  EXPECT_EQ(tri[0], (point{0, 0, 0}));
  EXPECT_NEAR(tri[1].z, 100, 1e-9);
  EXPECT_NEAR(tri[2].x, 200, 1e-9);
  // the unit the file states is kept with its counts
  ASSERT_EQ(s.modelCounts.size(), 1u);
  EXPECT_EQ(s.modelCounts[0].units, "m");

  st = Parse(With("metres", kPlainSurface, R"([{"model": "models/roof.gltf"}])"), s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("group1[0].model: the model is in m but the scene's \"units\" (\"metres\")", 0), 0u)
      << st.message();
}


// The site from a georeferenced model: its latitude, longitude and north
// fill what the scene leaves out, the scene's own fields win, and a model
// without a site is refused naming the field and the file.
TEST_F(SceneModelTest, TheSiteComesFromAGeoreferencedModel) {
  const std::string fzk = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";
  ASSERT_TRUE(std::filesystem::exists(fzk));
  const std::string site = R"("site": {"country": "Australia", "city": "Sydney", "longitude": 151.21, "latitude": -33.87,
           "north": 1.5707963267948966, "zone_index": 32, "ds_start": 7, "ds_end": 2})";
  const auto withSite = [&](const std::string& fields, const std::string& group1 = "[]") {
    return Replace(With("m", kPlainSurface, group1), site,
                   R"("site": {"country": "Germany", "city": "Berlin", "zone_index": 16, )" + fields + "}");
  };
  // IfcSite (52 31 0, 13 24 0); TrueNorth (6.1232340E-17, 1): +y
  const double lat = 52.0 + 31.0 / 60.0, lon = 13.0 + 24.0 / 60.0, north = std::atan2(1.0, 6.1232340E-17);
  struct Case {
    const char* what;
    std::string fields;
    double lat, lon, north;
  } cases[] = {
      {"all from the model", R"("from_model": ")" + fzk + "\"", lat, lon, north},
      {"latitude given", R"("from_model": ")" + fzk + R"(", "latitude": 48.5)", 48.5, lon, north},
      {"longitude given", R"("from_model": ")" + fzk + R"(", "longitude": -3)", lat, -3, north},
      {"north in degrees given", R"("from_model": ")" + fzk + R"(", "north_deg": 180)", lat, lon, std::numbers::pi},
      {"north in radians given", R"("from_model": ")" + fzk + R"(", "north": 0.25)", lat, lon, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneFile s;
    Status st = Parse(withSite(c.fields), s);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_NEAR(s.settings.Latitude, c.lat, 1e-12);
    EXPECT_NEAR(s.settings.Longitude, c.lon, 1e-12);
    EXPECT_NEAR(s.settings.North, c.north, 1e-12);
    EXPECT_EQ(s.settings.ZoneIndex, 16);
    EXPECT_EQ(s.settings.City, "Berlin");
  }

  // the same file as a group item is read once and listed once
  SceneFile s;
  Status st = Parse(withSite(R"("from_model": ")" + fzk + "\"", "[{\"model\": \"" + fzk + "\"}]"), s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.models, std::vector<std::string>{fzk});
  EXPECT_GT(s.group1.size(), 100u);

  struct Bad {
    std::string fields;
    std::string start;
  } bad[] = {
      {R"("from_model": "models/site.obj")",
       "site.from_model: " + (dir_ / "models/site.obj").string() + " is not georeferenced"},
      {R"("from_model": "models/none.ifc")", "site.from_model: " + (dir_ / "models/none.ifc").string()},
      {R"("from_model": "")", "site.from_model: must name a model file"},
      {R"("from_model": ")" + fzk + R"(", "latitude": 91)", "site.latitude: must be from -90 to 90"},
      {R"("from_model": ")" + fzk + R"(", "altitude": 30)", "site.altitude: unknown field"},
      {R"("longitude": 13, "latitude": 52)", "site.north: missing"},
  };
  for (const Bad& b : bad) {
    SceneFile untouched;
    untouched.units = "untouched";
    st = Parse(withSite(b.fields), untouched);
    ASSERT_FALSE(st.ok()) << b.start;
    EXPECT_EQ(st.message().rfind(b.start, 0), 0u) << st.message();
    EXPECT_EQ(untouched.units, "untouched");
  }
}

// A face far from the origin (georeferenced coordinates) moves the whole
// scene by a round amount near it; one near the origin stays where it is.
TEST(SceneOriginTest, AFarFaceMovesTheSceneToALocalOrigin) {
  struct Case {
    const char* what;
    point shift;   // applied to every coordinate of a scene near the origin
    point origin;  // expected
  } cases[] = {
      {"near the origin", {0, 0, 0}, {0, 0, 0}},
      {"a few hundred metres off stays", {400, -900, 30}, {0, 0, 0}},
      {"projected easting and northing", {500000, 5700000, 0}, {500000, 5700000, 0}},
      {"off a round figure, and high up", {512345.678, -5699876.5, 4000}, {512350, -5699880, 4000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at = [&](double x, double y, double z) {
      return "[" + std::to_string(x + c.shift.x) + ", " + std::to_string(y + c.shift.y) + ", " +
             std::to_string(z + c.shift.z) + "]";
    };
    const std::string text = R"({"real_size": 4, "site": {"longitude": 0, "latitude": 50, "north": 0, "zone_index": 15},
        "side": )" + at(0, -1, 1.5) + R"(, "surface": [)" + at(-4.7, 0, 0) + ", " + at(4.7, 0, 0) + ", " +
                             at(4.7, 0, 3.1) + ", " + at(-4.7, 0, 3.1) + R"(],
        "group1": [[)" + at(-2, -3, 0) + ", " + at(2, -3, 0) + ", " + at(2, -3, 2) + R"(]],
        "group2": [{"box": {"origin": )" + at(-1, -9, 0) + R"(, "size": [2, 3, 4]}}]})";
    SceneFile s;
    Status st = ParseScene(text, s);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(s.origin, c.origin);
    // every coordinate is the scene's own less the origin
    const point d{c.shift.x - c.origin.x, c.shift.y - c.origin.y, c.shift.z - c.origin.z};
    const auto near = [&](const point& p, double x, double y, double z) {
      EXPECT_NEAR(p.x, x + d.x, 1e-6);
      EXPECT_NEAR(p.y, y + d.y, 1e-6);
      EXPECT_NEAR(p.z, z + d.z, 1e-6);
    };
    near(s.side, 0, -1, 1.5);
    ASSERT_EQ(s.surface.size(), 4u);
    near(s.surface[2], 4.7, 0, 3.1);
    ASSERT_EQ(s.group1.size(), 1u);
    near(s.group1[0][1], 2, -3, 0);
    ASSERT_EQ(s.group2.size(), 6u);
    near(s.group2[0][0], -1, -9, 0);
    // near the origin nothing is touched at all
    if (c.origin == point{}) {
      EXPECT_EQ(s.surface[0], (point{-4.7 + c.shift.x, c.shift.y, c.shift.z}));
    }
  }
}

// A site named by its time zone: the exchange folder's indices of the same
// clock, and the study's clock from the time-zone database.
TEST(SceneTest, ASiteNamesItsTimeZone) {
  const std::string indices = R"("zone_index": 32, "ds_start": 7, "ds_end": 2)";
  struct Case {
    const char* zone;
    int index, start, end;
    double offset;
    const char* mismatch;  // the start of the reason, "" when the indices are exact
  } cases[] = {
      {"Australia/Sydney", 32, 7, 2, 10, ""},
      {"America/New_York", 8, 0, 5, -5, ""},
      {"Europe/Berlin", 16, 3, 4, 1, ""},
      {"Asia/Tokyo", 30, -1, -1, 9, ""},
      {"Asia/Kathmandu", 24, -1, -1, 5.75, ""},
      // half an hour of daylight saving: the change days match, the hour does not
      {"Australia/Lord_Howe", 33, 7, 2, 10.5, "its clocks move by other than one hour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    SceneFile s;
    const Status st = ParseScene(Replace(kGoodScene, indices, std::string(R"("time_zone": ")") + c.zone + "\""), s);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(s.timeZone, c.zone);
    EXPECT_EQ(s.settings.ZoneIndex, c.index);
    EXPECT_EQ(s.settings.DS_Start_Ndx, c.start);
    EXPECT_EQ(s.settings.DS_End_Ndx, c.end);
    EXPECT_EQ(s.timeZoneOffset_h, c.offset);
    if (*c.mismatch == 0) {
      EXPECT_EQ(s.timeZoneMismatch, "");
    } else {
      EXPECT_NE(s.timeZoneMismatch.find(c.mismatch), std::string::npos) << s.timeZoneMismatch;
    }
    Site site;
    ApplySceneTimeZone(s, site);
    EXPECT_EQ(site.ZoneName, c.zone);
    EXPECT_EQ(site.TimeZone, c.offset);
    EXPECT_TRUE(site.useDS);
  }
  // by indices, nothing is named and the site keeps its own
  SceneFile s;
  ASSERT_TRUE(ParseScene(kGoodScene, s).ok());
  EXPECT_EQ(s.timeZone, "");
  Site site;
  ApplySceneTimeZone(s, site);
  EXPECT_EQ(site.ZoneName, "");
  EXPECT_FALSE(site.useDS);

  const struct {
    const char* to;
    const char* message;
  } errors[] = {
      {R"("time_zone": "Mars/Olympus_Mons")",
       "site.time_zone: \"Mars/Olympus_Mons\" is not a time zone of the system's time-zone database (give an IANA "
       "name such as \"Europe/Berlin\")"},
      {R"("time_zone": "")", "site.time_zone: \"\" is not a time zone"},
      {R"("time_zone": 10)", "site.time_zone:"},
      {R"("time_zone": "Australia/Sydney", "ds_end": 2)", "site.time_zone: give either time_zone or ds_end, not both"},
      {R"("time_zone": "Australia/Sydney", "zone_index": 32, "ds_start": 7, "ds_end": 2)",
       "site.time_zone: give either time_zone or zone_index, ds_start, ds_end, not both"},
  };
  for (const auto& e : errors) {
    SceneFile bad;
    const Status st = ParseScene(Replace(kGoodScene, indices, e.to), bad);
    ASSERT_FALSE(st.ok()) << e.to;
    EXPECT_EQ(st.message().rfind(e.message, 0), 0u) << e.to << ": got " << st.message();
  }
}

// A selected type implies the face's kind where it says it; an explicit kind wins.
TEST(SceneTest, TheSelectedTypeImpliesTheKind) {
  ASSERT_TRUE(std::filesystem::exists(kFzkHaus)) << kFzkHaus << " is missing: install assimp-testmodels";
  testing::TempFolder dir;
  dir.Put("street.gml", StreetGml());
  const std::string areaKind = R"(, "kind": "area")", windowKind = R"(, "kind": "window")";
  struct Case {
    std::string scene;
    const char* kind;  // of every face, or the start of the error
  } cases[] = {
      {Replace(FzkFacesScene(R"({"type": "IfcWindow"})"), windowKind, ""), "window"},
      {Replace(FzkFacesScene(R"({"type": "IfcSlab"})"), windowKind, ""), "area"},
      {FzkFacesScene(R"({"type": "IfcSlab"})"), "window"},
      {Replace(StreetFacesScene(dir.path(), 90, R"({"gml_type": "RoofSurface"})"), areaKind, ""), "area"},
      {Replace(StreetFacesScene(dir.path(), 90, R"({"gml_type": "GroundSurface"})"), areaKind, ""), "area"},
      {Replace(StreetFacesScene(dir.path(), 90, R"({"gml_type": "RoofSurface"})"), areaKind, windowKind), "window"},
      {Replace(StreetFacesScene(dir.path(), 90, R"({"gml_type": "WallSurface"})"), areaKind, ""),
       "faces[0].kind: missing (a WallSurface is neither a window nor an area by its type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene.substr(c.scene.find("select")));
    SceneFile s;
    const Status st = ParseScene(c.scene, s);
    const std::string kind = c.kind;
    if (kind != "window" && kind != "area") {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message().rfind(kind, 0), 0u) << st.message();
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_FALSE(s.faces.empty());
    for (const SceneFace& f : s.faces) EXPECT_EQ(f.kind, kind == "window" ? FaceKind::Window : FaceKind::Area) << f.id;
  }
}

// A window face takes its IfcWindow.OverallWidth where it differs from the
// geometry's width, about the same middle, and keeps the wall the file says
// it sits in.
TEST_F(SceneModelTest, AWindowFaceTakesItsStatedWidthWhereItDiffersFromItsGeometry) {
  ASSERT_TRUE(std::filesystem::exists(kFzkHaus));
  std::ifstream in(kFzkHaus, std::ios::binary);
  std::string ifc((std::istreambuf_iterator<char>(in)), {});
  const std::string fenster6 = "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',1.2,2.);";
  ASSERT_NE(ifc.find(fenster6), std::string::npos);
  ifc.replace(ifc.find(fenster6), fenster6.size(), "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',1.2,2.6);");
  std::ofstream(dir_ / "wide.ifc", std::ios::binary) << ifc;
  const auto face = [](const std::string& model) {
    SceneFile s;
    const Status st = ParseScene(std::string(R"({"units": "m", "real_size": 8,
      "site": {"country": "DE", "city": "K", "longitude": 8.4, "latitude": 49, "north_deg": 90, "zone_index": 15},
      "faces": [{"model": ")") + model + R"(", "select": {"type": "IfcWindow", "objects": ["EG-Fenster-6"]}}],
      "group1": [{"model": ")" + model + R"("}]})", s);
    EXPECT_TRUE(st.ok()) << st.message();
    return s.faces.size() == 1 ? s.faces[0] : SceneFace{};
  };
  const SceneFace before = face(kFzkHaus), after = face((dir_ / "wide.ifc").string());
  ASSERT_EQ(before.surface.size(), 4u);
  ASSERT_EQ(after.surface.size(), 4u);
  const auto side = [](const SceneFace& f, int k) {
    const point& a = f.surface[0];
    const point& b = f.surface[k];
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
  };
  EXPECT_NEAR(side(before, 1), 2.0, 1e-6);
  EXPECT_NEAR(side(after, 1), 2.6, 1e-9);
  EXPECT_NEAR(side(after, 3), side(before, 3), 1e-9);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(after.reference[a], before.reference[a], 1e-9);
  ASSERT_TRUE(before.facadeOffset && after.facadeOffset);
  EXPECT_NEAR(*after.facadeOffset, *before.facadeOffset, 1e-9);
}

}  // namespace
}  // namespace umbra
