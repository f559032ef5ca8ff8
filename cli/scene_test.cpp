/*
 * Checks how scene text is turned into settings and geometry, working on strings and numbers in
 * memory without touching a file. One accepted scene serves as the base, and refusals are provoked
 * by swapping a piece of its text and parsing the result. A refusal is judged by its status, by
 * its message and, in the table of broken scenes, by the output object staying as it was. The box
 * shorthand is also tested directly, by turning its corners back and adding up its face areas.
 */
#include "cli/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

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

// Changes the first occurrence only, in its own copy of the text. If the wanted piece is absent
// the test is marked failed and the text comes back unaltered, so an edit to the base scene cannot
// quietly turn a case into a no-op. EXPECT is used because ASSERT needs a function returning void.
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
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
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
  // With neither daylight-saving field given, both indices read -1.
  EXPECT_EQ(s.settings.DS_Start_Ndx, -1);
  EXPECT_EQ(s.settings.DS_End_Ndx, -1);
  EXPECT_TRUE(s.settings.Country.empty());  // allowed with 4-byte reals
  // north_deg is stored in radians: 90 * pi / 180 = pi / 2, with room for a few rounding steps.
  EXPECT_NEAR(s.settings.North, std::numbers::pi / 2, 1e-15);
  EXPECT_TRUE(s.group1.empty());
  EXPECT_TRUE(s.group2.empty());
}

// Each broken scene must be refused with a message that starts with the field's path.
TEST(SceneTest, ErrorsNameTheField) {
  struct Case {
    // Must match the base scene's text exactly, spaces included. Deletions take the trailing comma
    // along, so the text remains valid JSON and the refusal comes from the field.
    const char* from;
    const char* to;
    // Indices count from 0. The surface is one polygon, so surface[2][2] is its third vertex's
    // third coordinate, while group1[0][2] is the third vertex of the first polygon.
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
  };
  for (const Case& c : cases) {
    SceneFile s;
    // A marker value: a refused parse must not have written to the caller's object.
    s.units = "untouched";
    Status st = ParseScene(Replace(kGoodScene, c.from, c.to), s);
    ASSERT_FALSE(st.ok()) << "case " << c.field;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(st.message().rfind(c.field, 0), 0u) << "case " << c.field << ": got " << st.message();
    EXPECT_EQ(s.units, "untouched") << "case " << c.field;
  }
}

TEST(SceneTest, RefusesWhatTheExchangeFilesCannotHold) {
  SceneFile s;
  // a 4-byte real cannot hold 1e39
  Status st = ParseScene(Replace(Replace(kGoodScene, "\"real_size\": 8", "\"real_size\": 4"), "[5, -1, 1.5]",
                                 "[5, -1, 1e39]"),
                         s);
  ASSERT_FALSE(st.ok());
  // The third coordinate is at fault: 4-byte reals end near 3.4e38.
  EXPECT_EQ(st.message().rfind("side[2]:", 0), 0u) << st.message();

  st = ParseScene("{\"real_size\": 8,", s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("not valid JSON"), std::string::npos) << st.message();

  // Valid JSON, but an array at the top; with no field to name, the message says "scene".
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
  // pi / 6 is the 30 degrees passed to BoxFaces; change both together.
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  double areaSum = 0;
  for (const pntarr& f : faces) {
    ASSERT_EQ(f.size(), 4u);
    for (const point& p : f) {
      // back into the box's own frame
      const double dx = p.x - origin.x, dy = p.y - origin.y;
      // Turns the offset back by 30 degrees. The corner 4 along x lies at (4c, 4s), giving u = 4c²
      // + 4s² = 4 and v = -4cs + 4sc = 0.
      const double u = dx * c + dy * s, v = -dx * s + dy * c;
      EXPECT_TRUE(std::fabs(u) < 1e-9 || std::fabs(u - size.x) < 1e-9) << u;
      EXPECT_TRUE(std::fabs(v) < 1e-9 || std::fabs(v - size.y) < 1e-9) << v;
      // Turning about the vertical leaves heights alone, so they are compared exactly.
      EXPECT_TRUE(p.z == origin.z || p.z == origin.z + size.z) << p.z;
    }
    // area of a planar quad: half the norm of the cross product of its diagonals
    const point d1{f[2].x - f[0].x, f[2].y - f[0].y, f[2].z - f[0].z};
    const point d2{f[3].x - f[1].x, f[3].y - f[1].y, f[3].z - f[1].z};
    // For the 4 x 2 base before turning, diagonals (4, 2) and (-4, 2) give 4 * 2 + 2 * 4 = 16,
    // half of which is the area 8.
    const point n{d1.y * d2.z - d1.z * d2.y, d1.z * d2.x - d1.x * d2.z, d1.x * d2.y - d1.y * d2.x};
    areaSum += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  }
  // Two faces of each size: 2 * (8 + 12 + 6) = 52.
  EXPECT_NEAR(areaSum, 2 * (4 * 2 + 4 * 3 + 2 * 3), 1e-9);
}

}  // namespace
}  // namespace umbra
