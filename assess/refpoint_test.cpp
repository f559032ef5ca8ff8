// Where each rule takes a window's reference point: the whole window's
// middle, in the plane the rule names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <fstream>
#include <string>
#include <vector>

#include "assess/assess.h"
#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra::assess {
namespace {

// A south wall (north is +y) 0.3 m thick, its outer face at y = 0, with an
// opening 1 m wide from z = 1 to 2 between x = 1.5 and 2.5; the window in
// it has two sashes of different sizes at the wall's inner face (y = 0.3),
// so that its largest polygon is the left sash. A floor slab behind the
// wall puts the building's middle to the north.
const char kRevealObj[] = R"(o wall
v 0 0 0
v 1.5 0 0
v 1.5 0 3
v 0 0 3
f 1 2 3 4
v 2.5 0 0
v 4 0 0
v 4 0 3
v 2.5 0 3
f 5 6 7 8
v 1.5 0 0
v 2.5 0 0
v 2.5 0 1
v 1.5 0 1
f 9 10 11 12
v 1.5 0 2
v 2.5 0 2
v 2.5 0 3
v 1.5 0 3
f 13 14 15 16
v 1.5 0 1
v 1.5 0.3 1
v 1.5 0.3 2
v 1.5 0 2
f 17 18 19 20
v 2.5 0 1
v 2.5 0 2
v 2.5 0.3 2
v 2.5 0.3 1
f 21 22 23 24
v 1.5 0 1
v 2.5 0 1
v 2.5 0.3 1
v 1.5 0.3 1
f 25 26 27 28
v 1.5 0 2
v 1.5 0.3 2
v 2.5 0.3 2
v 2.5 0 2
f 29 30 31 32
o floor
v 0 0 0
v 4 0 0
v 4 8 0
v 0 8 0
f 33 34 35 36
o window
v 1.5 0.3 1
v 2.05 0.3 1
v 2.05 0.3 2
v 1.5 0.3 2
f 37 38 39 40
v 2.05 0.3 1.2
v 2.5 0.3 1.2
v 2.5 0.3 2
v 2.05 0.3 2
f 41 42 43 44
v 2.05 0.3 1
v 2.5 0.3 1
v 2.5 0.3 1.2
v 2.05 0.3 1.2
f 45 46 47 48
)";

class RefPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "umbra-refpoint-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "reveal.obj") << kRevealObj;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // extra: more fields of the face's model item
  SceneFile Scene(const std::string& extra = "") const {
    const std::string model = (dir_ / "reveal.obj").string();
    SceneFile s;
    const Status st = ParseScene(R"({"units": "m", "real_size": 8,
      "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
      "faces": [{"model": ")" + model + R"(", "units": "m", "select": {"type": "node", "objects": ["window"]},
                 "kind": "window")" + extra + R"(}],
      "group1": [{"model": ")" + model + R"(", "units": "m"}]})",
                                 s);
    EXPECT_TRUE(st.ok()) << st.message();
    return s;
  }

  std::filesystem::path dir_;
};

// A built-in rule; EN 17037's minimum altitude, which it requires, at 6 degrees.
Rule Loaded(const std::string& id) {
  std::vector<Rule> rules;
  std::vector<RuleSetting> settings;
  if (id == "en17037") settings.push_back({"en17037", "min_altitude_deg", "6"});
  const Status st = LoadRules({id}, {}, settings, rules);
  EXPECT_TRUE(st.ok()) << st.message();
  return rules.empty() ? Rule{} : rules.front();
}

void ExpectNear(const point& a, const point& b, const std::string& what) {
  // the model's coordinates pass through single precision
  EXPECT_NEAR(a.x, b.x, 1e-6) << what;
  EXPECT_NEAR(a.y, b.y, 1e-6) << what;
  EXPECT_NEAR(a.z, b.z, 1e-6) << what;
}

TEST_F(RefPointTest, ATwoSashWindowIsItsWholeOutlineWithItsPointInTheMiddle) {
  const SceneFile s = Scene();
  ASSERT_EQ(s.faces.size(), 1u);
  const SceneFace& f = s.faces[0];
  ASSERT_EQ(s.origin, point{});
  // both sashes: 1 m wide, 1 m high, at the glazing (y = 0.3), not the left sash's middle (x = 1.775)
  ASSERT_EQ(f.surface.size(), 4u);
  for (const point& v : f.surface) {
    EXPECT_NEAR(v.y, 0.3, 1e-6);
    EXPECT_TRUE(std::fabs(v.x - 1.5) < 1e-6 || std::fabs(v.x - 2.5) < 1e-6) << v.x;
    EXPECT_TRUE(std::fabs(v.z - 1) < 1e-6 || std::fabs(v.z - 2) < 1e-6) << v.z;
  }
  ExpectNear(f.reference, {2, 0.3, 1.5}, "the window's middle");
  EXPECT_LT(f.side.y, 0.3);  // outside, to the south
  ASSERT_TRUE(f.facadeOffset.has_value());
  EXPECT_NEAR(*f.facadeOffset, 0.3, 1e-6);  // the wall's outer face
  EXPECT_NEAR(f.innerOffset, 0, 1e-6);              // one-sided panes: their inner side is the glazing plane

  // each rule's point, as the report gives it
  struct Case {
    const char* rule;
    point at;
    const char* plane;
    bool noted;
  };
  const Case cases[] = {
      {"din5034", {2, 0, 1.5}, "facade", false},
      {"nl-light", {2, 0.3, 1.02}, "inner", false},
      // mid-height 1.5 is above the sill's 1 + 0.3; the floor is not known
      {"en17037", {2, 0.3, 1.5}, "inner", true},
  };
  for (const Case& c : cases) {
    const Rule r = Loaded(c.rule);
    AssessOptions o;
    o.year = 2026;
    double day = 0;
    ASSERT_TRUE(TryEncodeDate(2026, 3, 21, day));
    o.date = day;
    AssessReport report;
    const Status st = Assess(s, {r}, o, report);
    ASSERT_TRUE(st.ok()) << st.message();
    const FaceRuleResult& res = report.faces.at(0).results.at(0);
    ASSERT_TRUE(res.referencePoint.has_value()) << c.rule;
    ExpectNear(*res.referencePoint, c.at, c.rule);
    EXPECT_EQ(res.referencePlane, c.plane) << c.rule;
    EXPECT_EQ(res.pointNote.empty(), !c.noted) << c.rule << ": " << res.pointNote;
    bool noted = false;
    for (const std::string& n : report.notes) noted = noted || n.find(f.id) != std::string::npos;
    EXPECT_EQ(noted, c.noted) << c.rule;
  }

  // the floor given for the item's windows: 1.2 m above a floor at 0.5 lifts EN 17037's point to 1.7
  const SceneFile floored = Scene(R"(, "floor_z": 0.5)");
  AssessOptions o;
  o.year = 2026;
  double day = 0;
  ASSERT_TRUE(TryEncodeDate(2026, 3, 1, day));
  o.date = day;
  AssessReport report;
  const Status st = Assess(floored, {Loaded("en17037")}, o, report);
  ASSERT_TRUE(st.ok()) << st.message();
  const FaceRuleResult& res = report.faces.at(0).results.at(0);
  ASSERT_TRUE(res.referencePoint.has_value());
  ExpectNear(*res.referencePoint, {2, 0.3, 1.7}, "above the floor");
  EXPECT_EQ(res.pointNote, "");
  EXPECT_TRUE(report.notes.empty());
}

TEST_F(RefPointTest, TheRevealShadesTheGlazingPointButNotTheFacadePoint) {
  // By hand: the glazing point (2, 0.3, 1.5) lies 0.3 m behind the facade
  // and 0.5 m from either side of the opening, so the reveal's sides cut off
  // the sun when it stands more than atan(0.5 / 0.3) = 59.04 degrees east or
  // west of due south (the window's normal); the head (0.5 m above the
  // point) would need an altitude above 38.5 degrees at that angle, higher
  // than the sun gets on 21 March at 51.5 N. The facade point (2, 0, 1.5)
  // has the reveal behind its plane: it gets every step with the sun in
  // front of the wall. Both counted at the rule's 6 degrees.
  const SceneFile s = Scene();
  const Rule din = Loaded("din5034");
  const Rule en = Loaded("en17037");
  AssessOptions o;
  o.year = 2026;
  double day = 0;
  ASSERT_TRUE(TryEncodeDate(2026, 3, 21, day));
  o.date = day;
  AssessReport report;
  const Status st = Assess(s, {din, en}, o, report);
  ASSERT_TRUE(st.ok()) << st.message();

  const Site site = SiteOfScene(s);
  DaylightSavingCache ds;
  double start = 0, stop = 0;
  int front = 0, clear = 0;
  const double limit_deg = std::atan2(0.5, 0.3) * 180 / std::numbers::pi;
  for (const TimeStep& t : DaySteps(site, ds, din, day, start, stop)) {
    double alt = 0, az = 0;
    CalcSun(site, ds, t.time, alt, az);
    if (alt < 6) continue;
    const double off = std::fabs(az - 180);  // from the window's normal, due south
    ASSERT_GT(std::fabs(off - limit_deg), 0.01) << "a step on the reveal's edge: the count would be ambiguous";
    front += off < 90 ? 1 : 0;
    clear += off < limit_deg ? 1 : 0;
  }
  ASSERT_GT(front - clear, 0);
  const FaceRuleResult& atFacade = report.faces.at(0).results.at(0);
  const FaceRuleResult& atGlazing = report.faces.at(0).results.at(1);
  ASSERT_TRUE(atFacade.before && atGlazing.before);
  EXPECT_NEAR(*atFacade.before, front * 5 / 60.0, 1e-6) << atFacade.reason;
  EXPECT_NEAR(*atGlazing.before, clear * 5 / 60.0, 1e-6) << atGlazing.reason;
  EXPECT_NEAR(*atFacade.before - *atGlazing.before, (front - clear) * 5 / 60.0, 1e-6);
}

TEST(PlacePointTest, AFaceGivenByHand) {
  // a window 2 m wide from z = 0.5 to 1.1 in the plane y = 0, looking south (-y)
  SceneFace f;
  f.id = "W";
  f.surface = {{-1, 0, 0.5}, {1, 0, 0.5}, {1, 0, 1.1}, {-1, 0, 1.1}};
  f.side = {0, -1, 0.8};
  f.reference = {0, 0, 0.8};
  struct Case {
    const char* name;
    const char* rule;
    std::optional<double> floorZ;
    bool given;
    double unit_m;
    double z;
    const char* plane;
    bool noted;
  };
  const Case cases[] = {
      // a face by hand has no inner side of its glazing known: always noted for EN 17037
      {"the floor known: 1.2 m above it", "en17037", 0.0, false, 1, 1.2, "face", true},
      {"the sill bound only", "en17037", std::nullopt, false, 1, 0.8, "face", true},
      {"a floor low enough", "en17037", -1.0, false, 1, 0.8, "face", true},
      {"in centimetres: 120 cm above the floor", "en17037", 0.0, false, 0.01, 120, "face", true},
      {"the point given", "en17037", 0.0, true, 1, 0.8, "given", false},
      {"the facade, no wall known", "din5034", std::nullopt, false, 1, 0.8, "face", true},
      {"the glazing's middle", "nsw-adg", std::nullopt, false, 1, 0.8, "face", false},
  };
  for (const Case& c : cases) {
    SceneFace face = f;
    face.floorZ = c.floorZ;
    face.pointGiven = c.given;
    const Rule r = Loaded(c.rule);
    const PointPlacement p = PlacePoint(face, r, c.unit_m);
    EXPECT_EQ(p.offset, 0) << c.name;
    EXPECT_NEAR(p.at.x, 0, 1e-12) << c.name;
    EXPECT_NEAR(p.at.y, 0, 1e-12) << c.name;
    EXPECT_NEAR(p.at.z, c.z, 1e-9) << c.name;
    EXPECT_EQ(p.plane, c.plane) << c.name;
    EXPECT_EQ(!p.note.empty(), c.noted) << c.name << ": " << p.note;
  }
}

}  // namespace
}  // namespace umbra::assess
