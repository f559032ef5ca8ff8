#include "assess/assess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "assess/report_pdf.h"
#include "assess/test_support.h"
#include "assess/vsc.h"
#include "core/angles.h"
#include "core/datetime.h"
#include "engine/prepare.h"
#include "engine/shading.h"
#include "solar/solar.h"

namespace umbra::assess {
namespace {

// London on UTC all year, +y north, metres: a south-facing wall in the
// plane y = 0 (its studied side y < 0).
std::string Scene(const std::string& faces, const std::string& group1, const std::string& group2) {
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
    "faces": [)" + faces + R"(], "group1": [)" + group1 + R"(], "group2": [)" + group2 + "]}";
}

// A window 2 m wide on the wall, its reference point 1 cm west of a fin: a
// vertical plane x = 0 standing out 10 km from the wall and reaching 10 km up
// and down. The fin's shadow falls on the point whenever the sun stands east
// of due south, never when it stands west.
const char kWindow[] =
    R"({"id": "W1", "kind": "window", "surface": [[-1, 0, 0], [1, 0, 0], [1, 0, 2], [-1, 0, 2]],
        "side": [0, -1, 1], "point": [-0.01, 0, 1]})";
const char kFin[] = "[[0, 0, -10000], [0, -10000, -10000], [0, -10000, 10000], [0, 0, 10000]]";

SceneFile Parsed(const std::string& text) {
  SceneFile s;
  const Status st = ParseScene(text, s);
  EXPECT_TRUE(st.ok()) << st.message();
  return s;
}

Rule BuiltIn(const std::string& id, const std::vector<RuleSetting>& settings) {
  std::vector<Rule> rules;
  const Status st = LoadRules({id}, {}, settings, rules);
  EXPECT_TRUE(st.ok()) << st.message();
  return rules.empty() ? Rule{} : rules.front();
}

AssessReport Judged(const SceneFile& scene, const std::vector<Rule>& rules, const AssessOptions& o) {
  AssessReport report;
  const Status st = Assess(scene, rules, o, report);
  EXPECT_TRUE(st.ok()) << st.message();
  return report;
}

// The time within [a, b] where f changes sign, by bisection (f(a) and f(b) of opposite signs).
double Crossing(double a, double b, const std::function<double(double)>& f) {
  const bool up = f(a) < 0;
  for (int i = 0; i < 60; ++i) {
    const double m = (a + b) / 2;
    ((f(m) < 0) == up ? a : b) = m;
  }
  return (a + b) / 2;
}

TEST(AssessTest, AFinThatShadesTheMorningLeavesTheAfternoonsHours) {
  // The hours are found here from the solar model alone: the sun above the
  // minimum altitude from its morning to its evening crossing, due south at
  // the azimuth's crossing of 180 degrees. On 1 March the sun rises and sets
  // south of due east and west, so the wall never stands between.
  const double minAltitude = 11;
  const SceneFile scene = Parsed(Scene(kWindow, "", kFin));
  Site site;
  site.Latitude = 51.5;
  site.Longitude = 0;
  DaylightSavingCache ds;
  const double day = EncodeDate(2026, 3, 1);
  auto altitude = [&](double t) {
    double alt = 0, az = 0;
    CalcSun(site, ds, t, alt, az);
    return alt - minAltitude;
  };
  auto azimuth = [&](double t) {
    double alt = 0, az = 0;
    CalcSun(site, ds, t, alt, az);
    return az - 180;
  };
  const double rise = Crossing(day + 0.2, day + 0.5, altitude);
  const double set = Crossing(day + 0.5, day + 0.8, altitude);
  const double noon = Crossing(day + 0.4, day + 0.6, azimuth);
  const double wholeDay_h = (set - rise) * 24, afternoon_h = (set - noon) * 24;
  ASSERT_GE(afternoon_h, 4);  // so that the proposal keeps the high level
  ASSERT_LT(wholeDay_h, 24);

  const Rule rule = BuiltIn("en17037", {{"en17037", "min_altitude_deg", "11"}, {"en17037", "step_min", "1"}});
  AssessOptions o;
  o.year = 2026;
  o.date = day;
  const AssessReport report = Judged(scene, {rule}, o);
  ASSERT_EQ(report.faces.size(), 1u);
  const FaceRuleResult& r = report.faces[0].results.at(0);
  // midpoint sampling at 1-minute steps: within a minute at each change-over
  EXPECT_NEAR(*r.before, wholeDay_h, 2.0 / 60);
  EXPECT_NEAR(*r.after, afternoon_h, 2.0 / 60);
  EXPECT_NEAR(*r.ratio, *r.after / *r.before, 1e-12);
  EXPECT_EQ(r.verdict, Verdict::Pass);
  EXPECT_NE(r.reason.find("(high)"), std::string::npos) << r.reason;
}

// A 10 x 10 m garden on the ground south of the houses; a wall 1 km high
// and 20 km long along y = wallY shades what lies north of it all day on 21
// March (the sun rises and sets a fraction of a degree north of due east and
// west, and low: minutes, not hours).
std::string Garden() {
  return R"({"id": "G1", "kind": "area", "surface": [[0, -20, 0], [10, -20, 0], [10, -10, 0], [0, -10, 0]],
             "side": [5, -15, 1]})";
}
std::string Wall(double y) {
  const std::string s = std::to_string(y);
  return "[[-10000, " + s + ", 0], [10000, " + s + ", 0], [10000, " + s + ", 1000], [-10000, " + s + ", 1000]]";
}

TEST(AssessTest, APostAtNoonSplitsTheLongestSpell) {
  // a post 10 cm wide a metre in front of the point, reaching far up and
  // down: it shades the point while the sun's azimuth is within atan(0.05)
  // of due south, and splits the day's spell of sun in two
  const char post[] = "[[-0.06, -1, -10000], [0.04, -1, -10000], [0.04, -1, 10000], [-0.06, -1, 10000]]";
  const SceneFile scene = Parsed(Scene(kWindow, "", post));
  Rule rule;
  ASSERT_TRUE(ParseRule(R"({"id": "spell", "title": "t", "source": "s", "dates": {"list": ["03-21"]},
      "step_min": 1, "min_altitude_deg": 6, "measure": {"kind": "longest_spell"}, "pass": {"at_least": 1}})",
                        rule)
                  .ok());
  Site site;
  site.Latitude = 51.5;
  DaylightSavingCache ds;
  const double day = EncodeDate(2026, 3, 21);
  auto sun = [&](double t, bool altitude) {
    double alt = 0, az = 0;
    CalcSun(site, ds, t, alt, az);
    return altitude ? alt - 6 : az;
  };
  const double half = std::atan(0.05) * kRadToDeg;
  const double rise = Crossing(day + 0.2, day + 0.5, [&](double t) { return sun(t, true); });
  const double set = Crossing(day + 0.5, day + 0.8, [&](double t) { return sun(t, true); });
  const double t1 = Crossing(day + 0.4, day + 0.6, [&](double t) { return sun(t, false) - (180 - half); });
  const double t2 = Crossing(day + 0.4, day + 0.6, [&](double t) { return sun(t, false) - (180 + half); });
  AssessOptions o;
  o.year = 2026;
  const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
  ASSERT_TRUE(r.before && r.after) << r.reason;
  EXPECT_NEAR(*r.before, (set - rise) * 24, 2.0 / 60);
  EXPECT_NEAR(*r.after, std::max(t1 - rise, set - t2) * 24, 2.0 / 60);
  EXPECT_LT(*r.after, *r.before / 2 + 0.1);
}

TEST(AssessTest, AWindowFromAModelIsNotShadedByItsOwnObject) {
  // FZK-Haus's windows sit in the model that casts the shadows: each face
  // studied without its own frame and panes, which would cover its point
  const std::string house = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";
  SceneFile scene = Parsed(R"({"units": "m", "real_size": 8,
    "site": {"country": "DE", "city": "K", "longitude": 8.4, "latitude": 49, "north_deg": 90, "zone_index": 15},
    "faces": [{"model": ")" + house + R"(", "select": {"type": "IfcWindow", "objects": ["EG-Fenster-4"]},
               "kind": "window"}],
    "group1": [{"model": ")" + house + R"("}]})");
  ASSERT_EQ(scene.faces.size(), 1u);
  AssessOptions o;
  o.year = 2026;
  // the point on the inner side of the glazing, behind the window's own frames and panes
  // (the rule's own, in the facade plane, lies in front of them)
  const Rule rule = BuiltIn("din5034", {{"din5034", "point.plane", "inner"}});
  const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
  ASSERT_TRUE(r.before.has_value()) << r.reason;
  EXPECT_EQ(r.referencePlane, "inner");
  EXPECT_GT(*r.before, 4) << r.reason;  // the south-facing ground-floor window
  // As if it were any other object: its own panes and frame stand in front
  // of the point on the glazing's inner side and take all of its sun.
  scene.faces[0].own.clear();
  EXPECT_EQ(*Judged(scene, {rule}, o).faces.at(0).results.at(0).before, 0.0);
}

TEST(AssessTest, AGardenHalfInTheShadowOfAWall) {
  struct Case {
    const char* name;
    double existingWallY;  // 0: north of the garden, shading none of it
    double proposedWallY;
    double before, after;  // percent of the garden with 2 h or more
    Verdict verdict;
  };
  const Case cases[] = {
      {"half shaded", 0, -15, 100, 50, Verdict::Pass},
      {"seven tenths shaded", 0, -17, 100, 30, Verdict::NoticeableLoss},
      {"three tenths shaded", 0, -13, 100, 70, Verdict::Pass},
      // below half already; the proposal keeps 0.9 of it
      {"within the ratio", -16, -16.4, 40, 36, Verdict::Pass},
      {"beyond the ratio", -16, -17, 40, 30, Verdict::NoticeableLoss},
  };
  const Rule rule = BuiltIn("bre209-garden", {});
  AssessOptions o;
  o.year = 2026;
  for (const Case& c : cases) {
    const SceneFile scene = Parsed(Scene(Garden(), Wall(c.existingWallY), Wall(c.proposedWallY)));
    const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
    // the grid's rows: the share is known to within one row of points
    SampleGrid grid;
    BuildGridPositions(grid, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, o.speedSetting);
    const double row = 100.0 / std::min(grid.nx, grid.ny) + 1e-9;
    EXPECT_NEAR(*r.before, c.before, row) << c.name;
    EXPECT_NEAR(*r.after, c.after, row) << c.name;
    if (c.name != std::string("half shaded")) {
      EXPECT_EQ(r.verdict, c.verdict) << c.name << ": " << r.reason;
    }
  }
}

TEST(AssessTest, APointsHoursOfAGardenAreTheOnesItsShareCounts) {
  // the walls of the garden cases: the share of points with 2 h, counted
  // from the hours per point, is the rule's value; the map holds the same
  // hours in minutes
  const Rule rule = BuiltIn("bre209-garden", {});
  AssessOptions o;
  o.year = 2026;
  double day = 0;
  ASSERT_TRUE(TryEncodeDate(2026, 3, 21, day));
  for (const auto& [existing, proposed] : {std::pair{0.0, -15.0}, std::pair{-16.0, -17.0}}) {
    const SceneFile scene = Parsed(Scene(Garden(), Wall(existing), Wall(proposed)));
    const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
    FaceSunHours hours;
    const Status st = FaceSunHoursOnDay(scene, scene.faces[0], rule, o, day, hours);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_EQ(hours.before_h.size(), hours.grid.ShadeFlags.size());
    double inside = 0, before = 0, after = 0, sum = 0;
    for (size_t k = 0; k < hours.before_h.size(); ++k) {
      if (hours.grid.ShadeFlags[k] == OutsideSurface) {
        EXPECT_EQ(hours.before_h[k], 0);
        continue;
      }
      EXPECT_LE(hours.after_h[k], hours.before_h[k]);
      inside += 1;
      sum += hours.before_h[k];
      before += hours.before_h[k] >= 2 - 1e-9;
      after += hours.after_h[k] >= 2 - 1e-9;
    }
    EXPECT_DOUBLE_EQ(before * 100 / inside, *r.before) << "walls at " << existing << ", " << proposed;
    EXPECT_DOUBLE_EQ(after * 100 / inside, *r.after) << "walls at " << existing << ", " << proposed;
    EXPECT_NEAR(hours.map.MeanHoursExisting(), sum / inside, 0.5 / 60);
    EXPECT_GT(hours.map.MeanHoursExisting(), hours.map.MeanHoursWithProposal());
  }
}

TEST(AssessTest, FaceSunHoursRefusesAFaceWithoutASamplePoint) {
  // a sliver 0.5 mm wide: no sample point lies farther than the kernel's tolerance from its edges
  const SceneFile scene = Parsed(Scene(
      R"({"id": "S", "kind": "area", "surface": [[0, 0, 0], [1, 0, 0], [1, 0, 0.0005], [0, 0, 0.0005]],
          "side": [0.5, -1, 0]})",
      "", kFin));
  FaceSunHours hours;
  const Status st = FaceSunHoursOnDay(scene, scene.faces[0], BuiltIn("bre209-garden", {}), AssessOptions{}, 46100, hours);
  EXPECT_EQ(st.code(), StatusCode::Refused);
  EXPECT_NE(st.message().find("no sample point"), std::string::npos) << st.message();
}

TEST(AssessTest, AFaceShrunkAroundItsPointGetsThePointsHours) {
  // the window's own hours at its point, then squares of 18 mm and 8 mm
  // around it judged as areas (smaller ones hold no sample point farther
  // than the kernel's 1 mm tolerance from their edges): every sample point gets the point's hours to
  // within a step at each change-over
  const Rule point = BuiltIn("din5034", {{"din5034", "step_min", "1"}});
  AssessOptions o;
  o.year = 2026;
  const double hours = *Judged(Parsed(Scene(kWindow, "", kFin)), {point}, o).faces[0].results[0].after;
  ASSERT_GT(hours, 1);
  for (double half : {0.009, 0.004}) {
    const std::string lo = std::to_string(-0.01 - half), hi = std::to_string(-0.01 + half);
    const std::string lo_z = std::to_string(1 - half), hi_z = std::to_string(1 + half);
    const std::string face = R"({"id": "A", "kind": "area", "surface": [[)" + lo + ", 0, " + lo_z + "], [" + hi +
                             ", 0, " + lo_z + "], [" + hi + ", 0, " + hi_z + "], [" + lo + ", 0, " + hi_z +
                             R"(]], "side": [-0.01, -1, 1]})";
    const SceneFile scene = Parsed(Scene(face, "", kFin));
    for (const auto& [minHours, share] : {std::pair{hours - 2.0 / 60, 100.0}, std::pair{hours + 2.0 / 60, 0.0}}) {
      Rule area = BuiltIn("bre209-garden", {{"bre209-garden", "step_min", "1"},
                                            {"bre209-garden", "min_altitude_deg", "6"},
                                            {"bre209-garden", "dates", R"({"list": ["03-21"]})"},
                                            {"bre209-garden", "measure.min_hours", std::to_string(minHours)}});
      const FaceRuleResult r = Judged(scene, {area}, o).faces[0].results[0];
      ASSERT_TRUE(r.after.has_value()) << r.reason;
      EXPECT_DOUBLE_EQ(*r.after, share) << "half " << half << ", at least " << minHours << " h";
    }
  }
}

TEST(AssessTest, PointInSunAtAShadowsEdge) {
  // a square roof 1 unit above the face, the sun straight on: its shadow is
  // the unit square; a point on its edge is in shadow, as the scans mark it
  const PolygonList roof = {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
  const point straight{0, 0, 1};
  EXPECT_FALSE(PointInSun({0.5, 0.5, 0}, straight, roof));
  EXPECT_FALSE(PointInSun({1, 0.5, 0}, straight, roof));
  EXPECT_TRUE(PointInSun({1.01, 0.5, 0}, straight, roof));
  // the sun at 45 degrees from +x moves the shadow by -1 in x
  EXPECT_TRUE(PointInSun({0.5, 0.5, 0}, {1, 0, 1}, {{{0.6, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0.6, 1, 1}}}));
  EXPECT_FALSE(PointInSun({-0.2, 0.5, 0}, {1, 0, 1}, roof));
  // behind the face nothing is in sun
  EXPECT_FALSE(PointInSun({5, 5, 0}, {0, 0, -1}, {}));
}

TEST(AssessTest, DayStepsCoverTheWindowExactly) {
  Rule r;
  r.start = WindowBound{BoundKind::Clock, 0, 9 * 60};
  r.stop = WindowBound{BoundKind::Clock, 0, 15 * 60 + 7};
  r.step_min = 15;
  Site site;
  DaylightSavingCache ds;
  double start = 0, stop = 0;
  const double day = EncodeDate(2026, 6, 21);
  const auto steps = DaySteps(site, ds, r, day, start, stop);
  ASSERT_EQ(steps.size(), 25u);  // 24 quarters and 7 minutes
  std::int64_t total_ms = 0;
  for (const TimeStep& s : steps) total_ms += s.length_ms;
  EXPECT_EQ(total_ms, (6 * 60 + 7) * 60'000);
  EXPECT_EQ(steps.back().length_ms, 7 * 60'000);
  EXPECT_NEAR(steps.front().time, day + (9 * 60 + 7.5) / 1440, 1e-9);
  EXPECT_NEAR(steps.back().time, day + (15 * 60 + 3.5) / 1440, 1e-9);
  // an offset from sunrise
  r.start = WindowBound{BoundKind::Sunrise, 90, 0};
  r.stop = WindowBound{BoundKind::Sunset, -90, 0};
  site.Latitude = 40.7;
  site.Longitude = -74;
  site.TimeZone = -5;
  DaySteps(site, ds, r, day, start, stop);
  double sunrise = 0, sunset = 0;
  CalcSunriseSunset(site, ds, site.Latitude, site.Longitude, day, site.TimeZone, sunrise, sunset);
  // the ends are taken to the millisecond
  EXPECT_NEAR(start, sunrise + 1.5 / 24, 0.5 / 86'400'000 + 1e-12);
  EXPECT_NEAR(stop, sunset - 1.5 / 24, 0.5 / 86'400'000 + 1e-12);
}

TEST(AssessTest, RefusedWhatARunCannotDo) {
  const SceneFile scene = Parsed(Scene(kWindow, "", kFin));
  AssessOptions o;
  o.year = 2026;
  AssessReport report;
  // a picked day is needed, and must lie in the rule's span
  const Rule en = BuiltIn("en17037", {{"en17037", "min_altitude_deg", "11"}});
  Status st = Assess(scene, {en}, o, report);
  EXPECT_EQ(st.code(), StatusCode::Refused);
  EXPECT_EQ(st.message(), "rule en17037 is judged on one day chosen from 2026-02-01 to 2026-03-21: "
                          "give it with --date YYYY-MM-DD");
  o.date = EncodeDate(2026, 3, 22);
  st = Assess(scene, {en}, o, report);
  EXPECT_EQ(st.code(), StatusCode::Refused);
  EXPECT_EQ(st.message(), "rule en17037: --date must lie from 2026-02-01 to 2026-03-21");
  o.date = EncodeDate(2026, 3, 21);
  EXPECT_TRUE(Assess(scene, {en}, o, report).ok());
  // a scene of one surface has no faces to judge
  SceneFile single = scene;
  single.faces.clear();
  EXPECT_EQ(Assess(single, {en}, o, report).code(), StatusCode::Refused);
}

TEST(AssessTest, ARuleForWindowsLeavesAreasAlone) {
  const SceneFile scene = Parsed(Scene(std::string(kWindow) + ", " + Garden(), "", kFin));
  AssessOptions o;
  o.year = 2026;
  const AssessReport report = Judged(scene, {BuiltIn("din5034", {}), BuiltIn("bre209-garden", {})}, o);
  ASSERT_EQ(report.faces.size(), 2u);
  EXPECT_NE(report.faces[0].results[0].verdict, Verdict::NotApplicable);
  EXPECT_EQ(report.faces[0].results[1].verdict, Verdict::NotApplicable);
  EXPECT_EQ(report.faces[1].results[0].verdict, Verdict::NotApplicable);
  EXPECT_NE(report.faces[1].results[1].verdict, Verdict::NotApplicable);
}

TEST(AssessTest, AStepCountsWhenEnoughOfTheFaceIsLit) {
  // 21 June from 09:00 to 15:00 the sun stays in front of the wall; the fin
  // splits the 4 m2 window into halves, one in its shadow before noon, the
  // other after: 2 m2 lit throughout, 4 m2 without the fin
  const SceneFile scene = Parsed(Scene(kWindow, "", kFin));
  AssessOptions o;
  o.year = 2026;
  struct Case {
    const char* area;
    double before, after;
  };
    // (the column of sample points on the fin's line counts as shaded: a
  // half is a little under 2 m2)
  for (const Case& c : {Case{"1", 6, 6}, Case{"1.9", 6, 6}, Case{"2.1", 6, 0}, Case{"3", 6, 0}}) {
    const Rule rule = BuiltIn("nsw-adg", {{"nsw-adg", "measure.min_area_m2", c.area}, {"nsw-adg", "step_min", "1"}});
    const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
    ASSERT_TRUE(r.before && r.after) << r.reason;
    EXPECT_NEAR(*r.before, c.before, 1e-9) << c.area << " m2";
    // around noon the fin's shadow is thin for a moment
    EXPECT_NEAR(*r.after, c.after, 2.0 / 60) << c.area << " m2";
  }
  // a window smaller than the area the rule needs in sun can count no time, and says why
  {
    const Rule rule = BuiltIn("nsw-adg", {{"nsw-adg", "measure.min_area_m2", "5"}});
    const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_NE(r.reason.find("; the face is 4.00 m\u00b2, smaller than the 5 m\u00b2 the rule needs in sun, so no "
                            "time can count"),
              std::string::npos)
        << r.reason;
    const FaceRuleResult big = Judged(scene, {BuiltIn("nsw-adg", {})}, o).faces.at(0).results.at(0);
    EXPECT_EQ(big.reason.find("smaller than"), std::string::npos) << big.reason;
  }
  // square metres need the scene's unit
  SceneFile unitless = scene;
  unitless.units = "drawing units";
  AssessReport report;
  EXPECT_EQ(Assess(unitless, {BuiltIn("nsw-adg", {})}, o, report).code(), StatusCode::Refused);
}

TEST(AssessTest, SharesOfDwellings) {
  // dwelling A's window is the fin's (6 h), dwelling B's stands behind a
  // screen half a metre in front of it (no sun); a third window names no dwelling
  const std::string a = R"({"id": "A1", "kind": "window", "group": "A",
    "surface": [[-1, 0, 0], [1, 0, 0], [1, 0, 2], [-1, 0, 2]], "side": [0, -1, 1], "point": [-0.01, 0, 1]})";
  const std::string b = R"({"id": "B1", "kind": "window", "group": "B",
    "surface": [[100, 0, 0], [102, 0, 0], [102, 0, 2], [100, 0, 2]], "side": [101, -1, 1]})";
  const std::string loose = R"({"id": "X", "kind": "window",
    "surface": [[-1, 0, 5], [1, 0, 5], [1, 0, 7], [-1, 0, 7]], "side": [0, -1, 6]})";
  const std::string screen = "[[50, -0.5, -1], [150, -0.5, -1], [150, -0.5, 1000], [50, -0.5, 1000]]";
  const SceneFile scene = Parsed(Scene(a + ", " + b + ", " + loose, screen, kFin));
  AssessOptions o;
  o.year = 2026;
  struct Case {
    std::vector<RuleSetting> settings;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Rule nsw-adg: 50.0 % of 2 dwellings meet it (fail: at least 70 % needed); 50.0 % get no sun (fail: at "
           "most 15 % allowed); 1 faces without a dwelling left out."},
      {{{"nsw-adg", "pass.dwellings_at_least", "50"}, {"nsw-adg", "pass.dwellings_without_sun_at_most", "50"}},
       "Rule nsw-adg: 50.0 % of 2 dwellings meet it (pass: at least 50 % needed); 50.0 % get no sun (pass: at most "
       "50 % allowed); 1 faces without a dwelling left out."},
  };
  for (const Case& c : cases) {
    const AssessReport report = Judged(scene, {BuiltIn("nsw-adg", c.settings)}, o);
    EXPECT_EQ(report.faces[0].results[0].verdict, Verdict::Pass);
    EXPECT_EQ(*report.faces[1].results[0].after, 0);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0], c.text);
  }
}

TEST(AssessTest, TheNewShadowOfAProposal) {
  // the proposed wall shades the garden's north half all day: new shadow
  // over each day's whole window, on half of the garden
  const SceneFile scene = Parsed(Scene(Garden(), "", Wall(-15)));
  AssessOptions o;
  o.year = 2026;
  const FaceRuleResult r = Judged(scene, {BuiltIn("nyc-ceqr", {})}, o).faces.at(0).results.at(0);
  EXPECT_EQ(r.verdict, Verdict::Reported);
  Site site;  // London's clock without daylight saving: standard time
  site.Latitude = 51.5;
  DaylightSavingCache ds;
  double total = 0;
  for (const auto& [m, d] : {std::pair{3u, 21u}, {5u, 6u}, {6u, 21u}, {12u, 21u}}) {
    double sunrise = 0, sunset = 0;
    CalcSunriseSunset(site, ds, 51.5, 0, EncodeDate(2026, m, d), 0, sunrise, sunset);
    total += (sunset - sunrise) * 24 - 3;
    const CivilDateTime start = DecodeDateTime(sunrise + 1.5 / 24 + 30.0 / 86400);  // to the nearest minute
    char from[32];
    std::snprintf(from, sizeof from, "new shadow from %02d:%02d", start.hour, start.minute);
    EXPECT_NE(r.reason.find(from), std::string::npos) << from << " in " << r.reason;
  }
  ASSERT_TRUE(r.after.has_value());
  EXPECT_NEAR(*r.after, total, 1e-6);
  EXPECT_NE(r.reason.find("covering at most 5"), std::string::npos) << r.reason;  // 50 % and the edge row
  EXPECT_NE(r.reason.find("(standard time)"), std::string::npos);
}

// A weather file whose sunshine falls in known hours only: on 15 January
// and 15 June the hours ending at 11, 13, 14 and 15 (standard time), each
// reaching the window unless the fin stands east of the sun (the first), and
// 24 night hours that reach nothing. So before: 8 of 32 hours, 25 %, 4 of
// them (12.5 %) in winter; with the fin: 6 of 32, 18.75 %, and 3 (9.375 %).
WeatherFile KnownSunshine(const std::string& zone = "0.0") {
  std::string text = EpwYear([](int m, int d, int h) {
    const bool day = (m == 1 || m == 6) && d == 15 && (h == 11 || h == 13 || h == 14 || h == 15);
    const bool night = m == 1 && d <= 8 && h <= 3;
    // just at and just below the sunshine threshold elsewhere
    return day || night ? 120.0 : 119.9;
  });
  text.replace(text.find(",0.0,62.0"), 9, "," + zone + ",62.0");  // the file's standard time zone
  WeatherFile w;
  const Status st = ParseEpw(text, "known.epw", w);
  EXPECT_TRUE(st.ok()) << st.message();
  return w;
}

TEST(AssessTest, AProposalThatTakesAQuarterOfTheProbableSunlight) {
  const WeatherFile weather = KnownSunshine();
  AssessOptions o;
  o.year = 2026;
  o.weather = &weather;
  const SceneFile scene = Parsed(Scene(kWindow, "", kFin));
  struct Case {
    const char* name;
    std::vector<RuleSetting> settings;
    Verdict verdict;
  };
  const Case cases[] = {
      {"a loss of 6.25 % is noticeable", {}, Verdict::NoticeableLoss},
      {"not with a loss threshold of 7 %", {{"bre209-apsh", "pass.noticeable_loss_more_than", "7"}}, Verdict::Pass},
      {"nor a ratio of 0.7", {{"bre209-apsh", "pass.noticeable_ratio_below", "0.7"}}, Verdict::Pass},
      {"the thresholds met at 18 %", {{"bre209-apsh", "pass.at_least", "18"}}, Verdict::Pass},
      {"the winter share short at 10 %",
       {{"bre209-apsh", "pass.at_least", "18"}, {"bre209-apsh", "pass.winter_at_least", "10"}},
       Verdict::NoticeableLoss},
  };
  for (const Case& c : cases) {
    const AssessReport report = Judged(scene, {BuiltIn("bre209-apsh", c.settings)}, o);
    const FaceRuleResult& r = report.faces.at(0).results.at(0);
    ASSERT_TRUE(r.before && r.after && r.ratio) << c.name << ": " << r.reason;
    EXPECT_DOUBLE_EQ(*r.before, 25) << c.name;
    EXPECT_DOUBLE_EQ(*r.after, 18.75) << c.name;
    EXPECT_DOUBLE_EQ(*r.ratio, 0.75) << c.name;
    EXPECT_NE(r.reason.find("(9.4 % in winter), 25.0 % before (12.5 % in winter)"), std::string::npos) << r.reason;
    EXPECT_EQ(r.verdict, c.verdict) << c.name << ": " << r.reason;
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("known.epw"), std::string::npos);
  }
}

// An endless wall 10 m in front of the window, parallel to it, its top
// seen at alpha degrees from the reference point (1 m up), from the height
// from_m up.
std::string WallAt(double alpha_deg, double from_m = -50) {
  const double top = 1 + 10 * std::tan(alpha_deg * kDegToRad);
  char buf[256];
  std::snprintf(buf, sizeof buf, "[[-10000, -10, %.17g], [10000, -10, %.17g], [10000, -10, %.17g], [-10000, -10, %.17g]]",
                from_m, from_m, top, top);
  return buf;
}

TEST(AssessTest, TheVerticalSkyComponentBeforeAndWithTheProposal) {
  const Rule rule = BuiltIn("bre209-vsc", {});
  EXPECT_EQ(rule.measure, Measure::Vsc);
  ASSERT_EQ(rule.levels.size(), 1u);
  EXPECT_EQ(rule.levels[0].atLeast, 27);
  EXPECT_EQ(*rule.ratioAtLeast, 0.8);
  const double top20 = 1 + 10 * std::tan(20 * kDegToRad);
  struct Case {
    const char* name;
    std::string group1, group2;
    double before, after;  // VSC points, to 0.05
    Verdict verdict;
  };
  const Case cases[] = {
      {"the wall raised from 20 to 30 degrees: below 27 % but 0.81 times its former value", WallAt(20),
       WallAt(30, top20 - 1), 30.2, 24.4, Verdict::Pass},
      {"a new wall at 30 degrees before open sky", "", WallAt(30), 39.6, 24.4, Verdict::NoticeableLoss},
      {"a new wall at 20 degrees leaves 27 %", "", WallAt(20), 39.6, 30.2, Verdict::Pass},
      // behind the window's plane (y > 0) a tower hides nothing
      {"a tower behind the wall", "", "[[-50, 5, 0], [50, 5, 0], [50, 5, 500], [-50, 5, 500]]", 39.6, 39.6,
       Verdict::Pass},
  };
  AssessOptions o;
  for (const Case& c : cases) {
    const SceneFile scene = Parsed(Scene(kWindow, c.group1, c.group2));
    const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
    ASSERT_TRUE(r.before && r.after && r.ratio) << c.name << ": " << r.reason;
    EXPECT_NEAR(*r.before, c.before, 0.05) << c.name;
    EXPECT_NEAR(*r.after, c.after, 0.05) << c.name;
    EXPECT_DOUBLE_EQ(*r.ratio, *r.after / *r.before) << c.name;
    EXPECT_EQ(r.verdict, c.verdict) << c.name << ": " << r.reason;
  }
  // a rule for windows leaves areas alone
  const std::string area =
      R"({"id": "G", "kind": "area", "surface": [[0, -1, 0], [4, -1, 0], [4, -5, 0], [0, -5, 0]], "side": [0, 0, 1]})";
  const FaceRuleResult r = Judged(Parsed(Scene(area, "", WallAt(30))), {rule}, o).faces.at(0).results.at(0);
  EXPECT_EQ(r.verdict, Verdict::NotApplicable);
}

TEST(AssessTest, TheReportsSummaryShowsTheSkyComponentOfEachWindow) {
  // the wall raised from 20 to 30 degrees before the window; an area beside
  // it, which the window rule leaves alone
  const std::string area =
      R"({"id": "G", "kind": "area", "surface": [[0, -1, 0], [4, -1, 0], [4, -5, 0], [0, -5, 0]], "side": [0, 0, 1]})";
  const double top20 = 1 + 10 * std::tan(20 * kDegToRad);
  Rule sky;
  ASSERT_TRUE(ParseRule(R"({"id": "sky", "title": "Sky view", "source": "a listing", "measure": {"kind": "sky_view"}})",
                        sky).ok());
  AssessOptions o;
  const AssessReport report = Judged(Parsed(Scene(std::string(kWindow) + ", " + area, WallAt(20), WallAt(30, top20 - 1))),
                                     {BuiltIn("bre209-vsc", {}), sky}, o);
  const render::ReportTable t = SummaryTable(report);
  const std::vector<std::string> header{"No.",       "Face",       "Label",           "bre209-vsc",
                                        "sky",       "VSC before", "VSC after",       "VSC ratio",
                                        "Sky view before", "Sky view after", "Sky view ratio"};
  EXPECT_EQ(t.header, header);
  EXPECT_EQ(t.widths.size(), header.size());
  ASSERT_EQ(t.rows.size(), 2u);
  const std::vector<std::string>& w = t.rows[0].cells;
  ASSERT_EQ(w.size(), header.size());
  EXPECT_EQ(w[3], "pass");
  EXPECT_EQ(w[5], FormatValue(report.rules[0], *report.faces[0].results[0].before));
  EXPECT_EQ(w[5].substr(0, 3), "30.");
  EXPECT_EQ(w[6].substr(0, 3), "24.");
  EXPECT_EQ(w[7], "0.81");
  EXPECT_EQ(w[4], "reported");
  const std::vector<std::string>& g = t.rows[1].cells;
  EXPECT_EQ(g[3], "not applicable");
  EXPECT_EQ(g[5], "\u2013");
  EXPECT_EQ(g[7], "\u2013");
  EXPECT_EQ(g[4], "reported");
  ASSERT_TRUE(report.faces[1].results[1].before);
  EXPECT_EQ(g[8], FormatValue(sky, *report.faces[1].results[1].before));

}

TEST(AssessTest, TheSkyViewFactorOfASquareIsListedOrJudgedByTheUsersThreshold) {
  // a square on the ground, its point at (2, -3, 0), 7 m from an endless wall
  // whose top is 1 + 10 tan 30 deg up: in cross-section the sky hides
  // (1 - cos beta) / 2 of the view, beta the wall's top seen from the point
  const std::string square =
      R"({"id": "S", "kind": "area", "surface": [[0, -1, 0], [4, -1, 0], [4, -5, 0], [0, -5, 0]], "side": [0, 0, 1]})";
  const double beta = std::atan((1 + 10 * std::tan(30 * kDegToRad)) / 7);
  const double expected = 100 * (1 + std::cos(beta)) / 2;  // 85.9 %
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string listing =
      R"({"id": "square-sky", "title": "Sky view of the square", "source": "the council's brief", "faces": "area",
          "measure": {"kind": "sky_view"}})";
  Rule listed;
  ASSERT_TRUE(ParseRule(listing, listed).ok());
  EXPECT_EQ(listed.measure, Measure::SkyView);
  EXPECT_TRUE(listed.levels.empty());
  Rule judged;
  const Status st = ParseRule(with(listing, R"("measure")", R"("pass": {"at_least": 80}, "measure")"), judged);
  ASSERT_TRUE(st.ok()) << st.message();
  AssessOptions o;
  const SceneFile scene = Parsed(Scene(square, "", WallAt(30)));
  const AssessReport report = Judged(scene, {listed, judged}, o);
  const FaceRuleResult& l = report.faces.at(0).results.at(0);
  const FaceRuleResult& j = report.faces.at(0).results.at(1);
  ASSERT_TRUE(l.before && l.after) << l.reason;
  EXPECT_NEAR(*l.before, 100, 1e-6);
  EXPECT_NEAR(*l.after, expected, 0.05);
  EXPECT_EQ(l.verdict, Verdict::Reported) << l.reason;
  EXPECT_NE(l.reason.find("sky view factor"), std::string::npos) << l.reason;
  ASSERT_TRUE(j.after);
  EXPECT_EQ(*j.after, *l.after);
  EXPECT_EQ(j.verdict, Verdict::Pass) << j.reason;
  // a sky measure takes no days
  Rule r;
  const Status days = ParseRule(with(listing, R"("measure")", R"("step_min": 5, "measure")"), r);
  EXPECT_EQ(days.message().rfind("step_min: the measure sky_view", 0), 0u) << days.message();
}

// A façade 4 m wide from 0.5 to 2.5 m up, facing an endless wall 10 m off
// whose top is 20 degrees up from 1 m; with the proposal, a tall panel 1 m
// in front of the façade's left end.
TEST(AssessTest, AnAreasSkyComponentIsMappedAtEverySamplePoint) {
  const std::string facade =
      R"({"id": "F", "kind": "area", "surface": [[-2, 0, 0.5], [2, 0, 0.5], [2, 0, 2.5], [-2, 0, 2.5]],
          "side": [0, -1, 1]})";
  const std::string panel = "[[-2.5, -1, 0], [-1, -1, 0], [-1, -1, 6], [-2.5, -1, 6]]";
  Rule vsc, sky;
  ASSERT_TRUE(ParseRule(R"({"id": "facade-vsc", "title": "VSC of a facade", "source": "a test", "faces": "any",
                            "measure": {"kind": "vsc"}, "pass": {"at_least": 27, "or_ratio_at_least": 0.8}})",
                        vsc).ok());
  ASSERT_TRUE(ParseRule(R"({"id": "facade-sky", "title": "Sky view", "source": "a test", "faces": "any",
                            "measure": {"kind": "sky_view"}, "pass": {"at_least": 40}})",
                        sky).ok());
  const SceneFile scene = Parsed(Scene(facade, WallAt(20), panel));
  AssessOptions o;
  o.sunMaps = true;
  o.speedSetting = 1;
  const AssessReport report = Judged(scene, {vsc, sky}, o);
  const FaceRuleResult& r = report.faces.at(0).results.at(0);
  const ValueMap& m = r.skyMap;
  ASSERT_FALSE(m.empty()) << r.reason;
  ASSERT_EQ(m.existing.size(), m.cells.inside.size());
  ASSERT_EQ(m.at.size(), m.cells.inside.size());
  EXPECT_EQ(m.threshold, 27);

  // each cell's value is the point's own, computed directly
  const PolygonList* before[] = {&scene.group1};
  const PolygonList* after[] = {&scene.group1, &scene.group2};
  const point n{0, -1, 0};
  point reference;
  const Study frame = PrepareFace(scene, scene.faces.at(0), reference);
  std::int64_t cells = 0, points = 0, passing = 0;  // points: each cell weighted by those it holds
  double leftLeast = HUGE_VAL, rightMost = 0;  // the proposal's loss near the panel and far from it
  for (std::size_t k = 0; k < m.existing.size(); ++k) {
    if (m.cells.inside[k] == 0) continue;
    ++cells;
    points += m.cells.inside[k];
    const point& p = m.at[k];
    EXPECT_NEAR(p.y, 0, 1e-9);  // on the face's plane, inside it
    EXPECT_TRUE(p.x > -2 && p.x < 2 && p.z > 0.5 && p.z < 2.5) << p.x << " " << p.z;
    // and in its own cell of the map, where the picture draws its value
    const point q = ReplayHistory(p, frame.TransformHist);
    const int i = static_cast<int>(k / m.cells.rows), j = static_cast<int>(k % m.cells.rows);
    EXPECT_TRUE(q.x >= m.cells.x0 + i * m.cells.cellW - 1e-9 && q.x <= m.cells.x0 + (i + 1) * m.cells.cellW + 1e-9 &&
                q.y >= m.cells.y0 + j * m.cells.cellH - 1e-9 && q.y <= m.cells.y0 + (j + 1) * m.cells.cellH + 1e-9)
        << "cell " << i << ", " << j << ": " << q.x << " " << q.y;
    EXPECT_NEAR(q.z, 0, 1e-9);
    EXPECT_NEAR(m.existing[k], VerticalSkyComponent(p, n, before), 1e-9) << p.x << " " << p.z;
    EXPECT_NEAR(m.withProposal[k], VerticalSkyComponent(p, n, after), 1e-9) << p.x << " " << p.z;
    const double lost = m.existing[k] - m.withProposal[k];
    EXPECT_GE(lost, -1e-9);
    if (p.x < -1.2) leftLeast = std::min(leftLeast, lost);
    if (p.x > 1.2) rightMost = std::max(rightMost, lost);
    if (m.withProposal[k] >= 27 || m.withProposal[k] >= 0.8 * m.existing[k]) passing += m.cells.inside[k];
  }
  // at most kValueMapPointLimit values, one a cell, over every point of the grid
  EXPECT_GT(cells, 1000);
  EXPECT_LE(cells, kValueMapPointLimit);
  EXPECT_NE(r.reason.find("over " + std::to_string(points) + " sample points"), std::string::npos) << r.reason;
  EXPECT_GT(leftLeast, 5) << "behind the panel";
  EXPECT_LT(rightMost, leftLeast) << "far from the panel";
  ASSERT_NE(leftLeast, HUGE_VAL);

  // the face's values are the means; the share passing is said, not judged
  ASSERT_TRUE(r.before && r.after) << r.reason;
  EXPECT_NEAR(*r.before, m.MeanExisting(), 1e-8);
  EXPECT_NEAR(*r.after, m.MeanWithProposal(), 1e-8);
  EXPECT_EQ(r.verdict, Verdict::Reported) << r.reason;
  char share[32];
  std::snprintf(share, sizeof share, "%.1f %%", 100.0 * static_cast<double>(passing) / static_cast<double>(points));
  EXPECT_NE(r.reason.find(std::string("; ") + share + " of the points pass the rule's test"), std::string::npos)
      << r.reason;

  // the sky view factor keeps its point's verdict and gains the map
  const FaceRuleResult& s = report.faces.at(0).results.at(1);
  EXPECT_FALSE(s.skyMap.empty());
  EXPECT_TRUE(s.referencePoint.has_value());
  EXPECT_NE(s.verdict, Verdict::Reported) << s.reason;
  EXPECT_NE(s.reason.find("mean sky view factor over"), std::string::npos) << s.reason;

  // without maps the values are the same
  AssessOptions plain;
  plain.speedSetting = 1;
  const FaceRuleResult q = Judged(scene, {vsc}, plain).faces.at(0).results.at(0);
  EXPECT_TRUE(q.skyMap.empty());
  ASSERT_TRUE(q.after);
  EXPECT_EQ(*q.after, *r.after);

  // the PDF draws the maps, before and with the proposal
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "poppler-utils not installed";
  const std::string pdf = ::testing::TempDir() + "facade-vsc.pdf";
  const Status st = WriteReportPdf(report, scene, o, "facade.json", pdf);
  ASSERT_TRUE(st.ok()) << st.message();
  std::string text, flat;
  if (FILE* f = ::popen(("pdftotext -enc UTF-8 '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
    ::pclose(f);
  }
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\f';
    if (!(space && !flat.empty() && flat.back() == ' ')) flat += space ? ' ' : c;
  }
  for (const char* want : {"Face 1, F: vertical sky component, rule facade-vsc",
                           "Vertical sky component \u2014 existing (group 1)",
                           "Vertical sky component \u2014 existing + proposal", "White line: 27 %",
                           "Face 1, F: sky view factor, rule facade-sky"}) {
    EXPECT_NE(flat.find(want), std::string::npos) << want << "\n" << flat;
  }
  std::remove(pdf.c_str());
}

TEST(AssessTest, WeatherHoursAreOnTheFilesOwnClock) {
  // the same hours an hour east of UTC: the hour ending at 13 is 11:00 to
  // 12:00 UTC, before noon, and the fin takes it too: 4 of 32 hours remain
  const WeatherFile weather = KnownSunshine("1.0");
  AssessOptions o;
  o.year = 2026;
  o.weather = &weather;
  const FaceRuleResult r =
      Judged(Parsed(Scene(kWindow, "", kFin)), {BuiltIn("bre209-apsh", {})}, o).faces.at(0).results.at(0);
  ASSERT_TRUE(r.before && r.after) << r.reason;
  EXPECT_DOUBLE_EQ(*r.after, 12.5);
}

TEST(AssessTest, ProbableSunlightJudgesWindowsFacingSouthOnly) {
  const WeatherFile weather = KnownSunshine();
  AssessOptions o;
  o.year = 2026;
  o.weather = &weather;
  // the same window turned to face north-east (side point at +x, +y): 135 degrees from south
  const std::string turned =
      R"({"id": "N", "kind": "window", "surface": [[0, 0, 0], [1, -1, 0], [1, -1, 2], [0, 0, 2]], "side": [1, 1, 1]})";
  const AssessReport report = Judged(Parsed(Scene(std::string(kWindow) + ", " + turned, "", kFin)),
                                     {BuiltIn("bre209-apsh", {})}, o);
  EXPECT_NE(report.faces[0].results[0].verdict, Verdict::NotApplicable);
  EXPECT_EQ(report.faces[1].results[0].verdict, Verdict::NotApplicable);
  EXPECT_NE(report.faces[1].results[0].reason.find("135 degrees"), std::string::npos)
      << report.faces[1].results[0].reason;
  // without a weather file the rule cannot run
  o.weather = nullptr;
  AssessReport none;
  EXPECT_EQ(Assess(Parsed(Scene(kWindow, "", kFin)), {BuiltIn("bre209-apsh", {})}, o, none).code(),
            StatusCode::Refused);
}

// A street for the tests of several faces: windows on the south-facing wall
// y = 0 at several places and heights, an east-facing window, two gardens,
// and rows of small blocks across the street (group 1) and between them (the
// proposal), so that each point is shaded by a few of many polygons.
SceneFile Street() {
  std::string faces;
  for (int i = 0; i < 6; ++i) {
    const double x = i * 2.7, z = 0.8 + 1.9 * (i % 3);
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  R"({"id": "W%d", "group": "D%d", "kind": "window", "surface": [[%g, 0, %g], [%g, 0, %g], [%g, 0, %g], [%g, 0, %g]],
                      "side": [%g, -1, %g]},)",
                  i + 1, i / 2 + 1, x, z, x + 1.2, z, x + 1.2, z + 1.4, x, z + 1.4, x + 0.6, z + 0.7);
    faces += buf;
  }
  faces += R"({"id": "E1", "kind": "window", "surface": [[17, 0, 1], [17, 1.5, 1], [17, 1.5, 2.5], [17, 0, 2.5]],
               "side": [18, 0.75, 1.75]},
              {"id": "G1", "group": "D1", "kind": "area", "surface": [[0, -9, 0], [6, -9, 0], [6, -2, 0], [0, -2, 0]],
               "side": [3, -5, 1]},
              {"id": "G2", "kind": "area", "surface": [[8, -9, 0], [15, -9, 0], [15, -3, 0], [8, -3, 0]],
               "side": [11, -5, 1]})";
  std::string g1, g2;
  // two rows across the street, a row farther off that the low sun alone
  // could reach past them, and one behind the wall (in front of E1)
  const int rowY[] = {-14, -19, -40, 6};
  for (int i = 0; i < 12; ++i) {
    for (int row = 0; row < 4; ++row) {
      const std::string box = R"({"box": {"origin": [)" + std::to_string(-8 + 3 * i) + ", " +
                              std::to_string(rowY[row]) + ", 0], \"size\": [1.5, 2, " +
                              std::to_string(3 + (i * 7 + row * 3) % (row == 2 ? 14 : 9)) + "]}}";
      ((i + row) % 4 == 0 ? g2 : g1) += (((i + row) % 4 == 0 ? g2 : g1).empty() ? "" : ",") + box;
    }
  }
  return Parsed(Scene(faces, g1, g2));
}

std::vector<Rule> StreetRules() {
  std::vector<Rule> rules;
  const Status st = LoadRules({"din5034", "bre209-garden", "nyc-ceqr", "bre209-apsh", "nsw-adg"}, {}, {}, rules);
  EXPECT_TRUE(st.ok()) << st.message();
  return rules;
}

// A weather file with sunshine in most daylight hours.
WeatherFile SunnyYear() {
  WeatherFile w;
  const Status st =
      ParseEpw(EpwYear([](int m, int d, int h) { return (m * 31 + d + h) % 3 != 0 && h > 5 && h < 20 ? 400.0 : 0.0; }),
               "sunny.epw", w);
  EXPECT_TRUE(st.ok()) << st.message();
  return w;
}

TEST(AssessTest, TwoFacesAtATimeGiveWhatOneAtATimeGives) {
  const SceneFile scene = Street();
  const WeatherFile weather = SunnyYear();
  const std::vector<Rule> rules = StreetRules();
  AssessOptions o;
  o.year = 2026;
  o.weather = &weather;
  o.sunMaps = true;
  std::vector<size_t> seen;
  o.progress = [&](size_t done, size_t total) {
    EXPECT_EQ(total, scene.faces.size());
    seen.push_back(done);
  };
  o.threads = 1;
  const AssessReport one = Judged(scene, rules, o);
  o.threads = 2;
  seen.clear();
  const AssessReport two = Judged(scene, rules, o);
  // every face reported once, in any order of finishing, the count rising
  std::vector<size_t> expected(scene.faces.size());
  for (size_t k = 0; k < expected.size(); ++k) expected[k] = k + 1;
  EXPECT_EQ(seen, expected);

  ASSERT_EQ(one.faces.size(), scene.faces.size());
  ASSERT_EQ(two.faces.size(), scene.faces.size());
  std::set<Verdict> verdicts;
  for (size_t k = 0; k < scene.faces.size(); ++k) {
    EXPECT_EQ(two.faces[k].id, scene.faces[k].id);
    ASSERT_EQ(one.faces[k].results.size(), rules.size());
    ASSERT_EQ(two.faces[k].results.size(), rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
      const FaceRuleResult &a = one.faces[k].results[i], &b = two.faces[k].results[i];
      SCOPED_TRACE(scene.faces[k].id + " " + rules[i].id);
      EXPECT_EQ(a.before, b.before);
      EXPECT_EQ(a.after, b.after);
      EXPECT_EQ(a.ratio, b.ratio);
      EXPECT_EQ(a.verdict, b.verdict);
      EXPECT_EQ(a.reason, b.reason);
      EXPECT_EQ(a.sunHours.litExisting, b.sunHours.litExisting);
      EXPECT_EQ(a.sunHours.litWithProposal, b.sunHours.litWithProposal);
      EXPECT_EQ(a.sunHours.empty(), scene.faces[k].kind == FaceKind::Window || a.verdict == Verdict::NotApplicable);
      verdicts.insert(a.verdict);
    }
  }
  EXPECT_EQ(one.notes, two.notes);
  // the street is not a trivial case: the proposal changes some verdicts
  EXPECT_TRUE(verdicts.count(Verdict::Pass) && verdicts.count(Verdict::NotApplicable) &&
              verdicts.count(Verdict::Reported));
}

// The hours at each window's point found step by step with every polygon
// tested, as the rule reads: what the assessment gives with the polygons it
// leaves out for a face (behind it, or too low for their distance) and its
// per-face index of the polygons that can shade the point.
TEST(AssessTest, WindowHoursAreThoseOfEveryPolygon) {
  const SceneFile scene = Street();
  Rule rule;
  ASSERT_TRUE(ParseRule(R"({"id": "day", "title": "t", "source": "s", "faces": "window",
                            "dates": {"list": ["03-21", "06-21", "12-21"]}, "step_min": 2, "min_altitude_deg": 12,
                            "measure": {"kind": "point_hours"}, "pass": {"at_least": 1}})",
                        rule)
                  .ok());
  AssessOptions o;
  o.year = 2026;
  const AssessReport report = Judged(scene, {rule}, o);
  const Site site = SiteOfScene(scene);
  bool someShade = false;
  for (size_t k = 0; k < scene.faces.size(); ++k) {
    if (scene.faces[k].kind != FaceKind::Window) continue;
    point ref;
    const Study st = PrepareFace(scene, scene.faces[k], ref);
    double worstBefore = 1e9, worstAfter = 1e9;
    for (int month : {3, 6, 12}) {
      DaylightSavingCache ds;
      double start = 0, stop = 0;
      std::int64_t before_ms = 0, after_ms = 0, day_ms = 0;
      for (const TimeStep& s : DaySteps(site, ds, rule, EncodeDate(2026, month, 21), start, stop)) {
        double alt = 0, az = 0;
        CalcSun(site, ds, s.time, alt, az);
        day_ms += alt >= 12 ? s.length_ms : 0;
        if (!(alt >= 12)) continue;
        const point S = SunDirection(alt, az, FaceFrameOf(site, st));
        const bool b = PointInSun(ref, S, st.Group1);
        const bool a = b && PointInSun(ref, S, st.Group2);
        before_ms += b ? s.length_ms : 0;
        after_ms += a ? s.length_ms : 0;
      }
      // the hours are the exact sum, turned into hours once
      const double before = static_cast<double>(before_ms) / 3'600'000, after = static_cast<double>(after_ms) / 3'600'000;
      const double day = static_cast<double>(day_ms) / 3'600'000;
      someShade = someShade || (before > 0 && before < day) || after < before;
      worstBefore = std::min(worstBefore, before);
      worstAfter = std::min(worstAfter, after);
    }
    const FaceRuleResult& r = report.faces[k].results[0];
    EXPECT_EQ(*r.before, worstBefore) << scene.faces[k].id;
    EXPECT_EQ(*r.after, worstAfter) << scene.faces[k].id;
  }
  EXPECT_TRUE(someShade);
}

// Every built-in rule's threshold reached exactly, and missed by one step.
// The face is in full sun throughout a clock window set for the run (a south
// wall or a garden in London, the sun well above the horizon and in front of
// the wall), so it is lit for exactly the window's five-minute steps: a
// window of the threshold's length passes, one step shorter does not. A
// threshold a rule gives for another day is set out of reach with --set, so
// that the day under test decides.
TEST(AssessTest, AFaceLitForExactlyTheThresholdReachesIt) {
  struct Case {
    const char* rule;
    std::vector<RuleSetting> settings;
    bool garden;
    const char* start;
    const char* stop;
    const char* stopOneLess;
    double hours;             // the value at the threshold: exact
    const char* reached;      // in the reason at the threshold
    Verdict oneLess;          // the verdict one step short
    const char* oneLessText;  // in its reason
  };
  const Case cases[] = {
      {"en17037", {{"en17037", "min_altitude_deg", "6"}}, false, "10:00", "11:30", "11:25", 1.5,
       "at least 1.50 h (minimum)", Verdict::Fail, "1.42 h with the proposal, 1.42 h before on 1 March: below 1.50 h"},
      {"en17037", {{"en17037", "min_altitude_deg", "6"}}, false, "10:00", "13:00", "12:55", 3,
       "at least 3.00 h (medium)", Verdict::Pass, "at least 1.50 h (minimum)"},
      {"en17037", {{"en17037", "min_altitude_deg", "6"}}, false, "10:00", "14:00", "13:55", 4,
       "at least 4.00 h (high)", Verdict::Pass, "at least 3.00 h (medium)"},
      {"din5034", {{"din5034", "pass.at_least_per_date", "[4.5, 24]"}}, false, "10:00", "14:30", "14:25", 4.5,
       "21 March: 4.50 h with the proposal, 4.50 h before, at least 4.50 h needed", Verdict::Fail,
       "21 March: 4.42 h with the proposal, 4.42 h before, at least 4.50 h needed"},
      {"din5034", {{"din5034", "pass.at_least_per_date", "[24, 1]"}}, false, "11:30", "12:30", "12:25", 1,
       "17 January: 1.00 h with the proposal, 1.00 h before, at least 1.00 h needed: met", Verdict::Fail,
       "17 January: 0.92 h with the proposal, 0.92 h before, at least 1.00 h needed: not met"},
      {"nl-light", {}, false, "11:00", "13:00", "12:55", 2, "at least 2.00 h", Verdict::Fail, "below 2.00 h"},
      {"nl-strict", {}, false, "10:30", "13:30", "13:25", 3, "at least 3.00 h", Verdict::Fail, "below 3.00 h"},
      {"nsw-adg", {}, false, "10:00", "12:00", "11:55", 2, "at least 2.00 h", Verdict::Fail, "below 2.00 h"},
      // every point of the garden gets exactly 2 h, so the share is 100 %;
      // one step less, none does, and as before the proposal the ratio passes
      {"bre209-garden", {{"bre209-garden", "pass.at_least", "100"}}, true, "11:00", "13:00", "12:55", 100,
       "100.0 % with the proposal, 100.0 % before on 21 March: at least 100.0 %", Verdict::Pass,
       "0.0 % with the proposal, 0.0 % before on 21 March: below 100.0 %, but at least 0.80 times its former value"},
  };
  AssessOptions o;
  o.year = 2026;
  o.date = EncodeDate(2026, 3, 1);  // EN 17037's day
  for (const Case& c : cases) {
    const std::string name = std::string(c.rule) + " from " + c.start + " to " + c.stop;
    const SceneFile scene = Parsed(Scene(c.garden ? Garden() : kWindow, "", ""));
    for (bool less : {false, true}) {
      std::vector<RuleSetting> settings = c.settings;
      settings.push_back({c.rule, "day.start", c.start});
      settings.push_back({c.rule, "day.stop", less ? c.stopOneLess : c.stop});
      const FaceRuleResult r = Judged(scene, {BuiltIn(c.rule, settings)}, o).faces.at(0).results.at(0);
      ASSERT_TRUE(r.after.has_value()) << name << ": " << r.reason;
      if (!less) {
        EXPECT_EQ(*r.after, c.hours) << name;  // exactly: 4.5, not 4.4999...
        EXPECT_EQ(r.verdict, Verdict::Pass) << name << ": " << r.reason;
        EXPECT_NE(r.reason.find(c.reached), std::string::npos) << name << ": " << r.reason;
      } else {
        EXPECT_EQ(r.verdict, c.oneLess) << name << " one step less: " << r.reason;
        EXPECT_NE(r.reason.find(c.oneLessText), std::string::npos) << name << " one step less: " << r.reason;
      }
    }
  }
}

// The same from sunrise to sunset, where the steps start at an odd time (a
// sum of floating-point step lengths drifts off there): a skylight under an
// open sky is lit at every step with the sun at the rule's minimum altitude
// or higher, counted here from the steps and the sun's position; with
// six-minute steps the hours are tenths, written exactly as the threshold.
TEST(AssessTest, ASkylightLitFromSunriseForExactlyTheThreshold) {
  const std::string skylight = R"({"id": "S1", "kind": "window", "surface": [[0, 0, 3], [2, 0, 3], [2, 2, 3], [0, 2, 3]],
                                   "side": [1, 1, 4], "point": [1, 1, 3]})";
  const SceneFile scene = Parsed(Scene(skylight, "", ""));
  AssessOptions o;
  o.year = 2026;
  o.date = EncodeDate(2026, 3, 1);
  struct Case {
    const char* rule;
    double day;
    std::function<std::vector<RuleSetting>(const std::string& threshold)> settings;
  };
  const Case cases[] = {
      {"en17037", EncodeDate(2026, 3, 1),
       [](const std::string& t) {
         return std::vector<RuleSetting>{{"en17037", "min_altitude_deg", "6"},
                                         {"en17037", "pass.levels", R"([{"name": "minimum", "at_least": )" + t + "}]"}};
       }},
      {"din5034", EncodeDate(2026, 3, 21),
       [](const std::string& t) {
         return std::vector<RuleSetting>{{"din5034", "pass.at_least_per_date", "[" + t + ", 24]"}};
       }},
  };
  for (const Case& c : cases) {
    std::vector<RuleSetting> base = c.settings("1");
    base.push_back({c.rule, "step_min", "6"});
    const Rule probe = BuiltIn(c.rule, base);
    const Site clock = SiteForRule(SiteOfScene(scene), probe);
    DaylightSavingCache ds;
    double start = 0, stop = 0;
    int lit = 0;
    for (const TimeStep& s : DaySteps(clock, ds, probe, c.day, start, stop)) {
      double alt = 0, az = 0;
      CalcSun(clock, ds, s.time, alt, az);
      lit += alt >= 6 ? 1 : 0;
    }
    ASSERT_GT(lit, 50) << c.rule;
    for (int need : {lit, lit + 1}) {
      const std::string threshold = std::to_string(need / 10) + "." + std::to_string(need % 10);
      std::vector<RuleSetting> settings = c.settings(threshold);
      settings.push_back({c.rule, "step_min", "6"});
      const FaceRuleResult r = Judged(scene, {BuiltIn(c.rule, settings)}, o).faces.at(0).results.at(0);
      ASSERT_TRUE(r.after.has_value()) << r.reason;
      EXPECT_EQ(*r.after, lit / 10.0) << c.rule;
      EXPECT_EQ(r.verdict, need == lit ? Verdict::Pass : Verdict::Fail) << c.rule << " at " << threshold << ": " << r.reason;
    }
  }
}

// Probable sunlight: shares of the weather file's sunshine hours, compared
// exactly. With the fin as the proposal the window keeps 6 of 32 hours
// (18.75 %), 3 of them in winter (9.375 %), of 8 and 4 before.
TEST(AssessTest, ProbableSunlightExactlyAtItsThresholds) {
  const WeatherFile weather = KnownSunshine();
  AssessOptions o;
  o.year = 2026;
  o.weather = &weather;
  const SceneFile scene = Parsed(Scene(kWindow, "", kFin));
  struct Case {
    const char* year;
    const char* winter;
    Verdict verdict;
    const char* text;
  };
  const Case cases[] = {
      {"18.75", "9.375", Verdict::Pass, "at least 18.75 % and 9.375 % in winter"},
      // one hour short of the year's threshold (7 of 32), and of the winter's (4 of 32)
      {"21.875", "9.375", Verdict::NoticeableLoss, "below 21.875 % or 9.375 % in winter"},
      {"18.75", "12.5", Verdict::NoticeableLoss, "below 18.75 % or 12.5 % in winter"},
  };
  for (const Case& c : cases) {
    const Rule rule = BuiltIn("bre209-apsh", {{"bre209-apsh", "pass.at_least", c.year},
                                              {"bre209-apsh", "pass.winter_at_least", c.winter}});
    const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
    EXPECT_EQ(r.verdict, c.verdict) << c.year << ", " << c.winter << ": " << r.reason;
    EXPECT_NE(r.reason.find(c.text), std::string::npos) << r.reason;
  }
}

// New shadow is reported, with no threshold: its duration is exact. A roof
// of the proposal far above the garden shades all of it while the sun is up,
// over the window set for the run on each of the rule's four days.
TEST(AssessTest, TheNewShadowsDurationIsExact) {
  const std::string roof = "[[-50000, -50000, 100], [50000, -50000, 100], [50000, 50000, 100], [-50000, 50000, 100]]";
  const SceneFile scene = Parsed(Scene(Garden(), "", roof));
  AssessOptions o;
  o.year = 2026;
  const Rule rule = BuiltIn("nyc-ceqr", {{"nyc-ceqr", "day.start", "10:00"}, {"nyc-ceqr", "day.stop", "11:30"}});
  const FaceRuleResult r = Judged(scene, {rule}, o).faces.at(0).results.at(0);
  EXPECT_EQ(r.verdict, Verdict::Reported);
  ASSERT_TRUE(r.after.has_value());
  EXPECT_EQ(*r.after, 6);  // 4 days of 1.5 h
  EXPECT_NE(r.reason.find("21 March: new shadow from 10:00 to 11:30, 1.50 h, covering at most 100.0 %"),
            std::string::npos)
      << r.reason;
}

// A failure in one face's study ends the assessment with its reason, on
// either thread, and no report; so does a stop.
TEST(AssessTest, AFaceThatFailsEndsTheAssessment) {
  const SceneFile street = Street();
  const std::vector<Rule> rules = {BuiltIn("bre209-garden", {}), BuiltIn("din5034", {})};
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    AssessOptions o;
    o.year = 2026;
    o.threads = threads;
    AssessReport report;
    report.notes = {"untouched"};
    // an exception while a face is studied (here from the progress callback)
    o.progress = [](size_t done, size_t) {
      if (done == 3) throw std::runtime_error("out of luck");
    };
    Status st = Assess(street, rules, o, report);
    EXPECT_EQ(st.code(), StatusCode::Internal);
    EXPECT_NE(st.message().find("failed: out of luck"), std::string::npos) << st.message();
    EXPECT_EQ(report.notes, std::vector<std::string>{"untouched"});
    // a garden whose sample grid would exceed what the machine allows
    o.progress = nullptr;
    SceneFile huge = street;
    huge.faces[7].surface = {{0, -9e9, 0}, {9e9, -9e9, 0}, {9e9, -2, 0}, {0, -2, 0}};
    o.speedSetting = 9;
    st = Assess(huge, rules, o, report);
    EXPECT_EQ(st.code(), StatusCode::Refused);
    EXPECT_NE(st.message().find("face G1: at --speed 9 its sample grid would be"), std::string::npos)
        << st.message();
    EXPECT_EQ(report.notes, std::vector<std::string>{"untouched"});
    // stopped from outside
    std::atomic<bool> cancel{false};
    o.speedSetting = 5;
    o.cancel = &cancel;
    o.progress = [&](size_t, size_t) { cancel = true; };
    EXPECT_EQ(Assess(street, rules, o, report).code(), StatusCode::Cancelled);
    EXPECT_EQ(report.notes, std::vector<std::string>{"untouched"});
  }
}

// Exact areas (AssessOptions::exactAreas) against hand cases and the grid.
// The fin splits the 4 m2 window into halves of exactly 2 m2, one lit all
// day (a moment around noon both are): exact areas tell 1.999 m2 from 2.001,
// which the grid (its column on the fin's line shaded) cannot; at 1.9 and
// 2.1, beyond the grid's error, both agree. The proposed wall shades exactly
// the garden's north half: exact new shadow covers 50.0 %, the grid a row
// more. A rule counting hours per sample point keeps the grid, and says so.
TEST(AssessTest, ExactAreasAgainstHandCasesAndTheGrid) {
  const SceneFile window = Parsed(Scene(kWindow, "", kFin));
  struct Case {
    const char* area;
    bool exact;
    double after;  // hours with the proposal
  };
  const Case cases[] = {{"1.999", true, 6}, {"2.001", true, 0}, {"1.9", true, 6},
                        {"2.1", true, 0},    {"1.9", false, 6},   {"2.1", false, 0}};
  for (const Case& c : cases) {
    AssessOptions o;
    o.year = 2026;
    o.exactAreas = c.exact;
    const Rule rule = BuiltIn("nsw-adg", {{"nsw-adg", "measure.min_area_m2", c.area}, {"nsw-adg", "step_min", "1"}});
    const AssessReport report = Judged(window, {rule}, o);
    const FaceRuleResult& r = report.faces.at(0).results.at(0);
    ASSERT_TRUE(r.before && r.after) << r.reason;
    EXPECT_NEAR(*r.before, 6, 1e-9) << c.area << " m2, exact " << c.exact;
    EXPECT_NEAR(*r.after, c.after, 2.0 / 60) << c.area << " m2, exact " << c.exact;
    bool noted = false;
    for (const std::string& n : report.notes) noted = noted || n.find("exact area of the shadows") != std::string::npos;
    EXPECT_EQ(noted, c.exact) << c.area;
  }
  {
    // the grid's half of the window is a column short of 2 m2 at least part of the day
    AssessOptions o;
    o.year = 2026;
    const Rule rule = BuiltIn("nsw-adg", {{"nsw-adg", "measure.min_area_m2", "1.999"}, {"nsw-adg", "step_min", "1"}});
    const FaceRuleResult r = Judged(window, {rule}, o).faces.at(0).results.at(0);
    ASSERT_TRUE(r.after.has_value());
    EXPECT_LT(*r.after, 5) << r.reason;
  }

  const SceneFile garden = Parsed(Scene(Garden(), "", Wall(-15)));
  std::string reasons[2];
  double shares[2] = {-1, -2};
  for (bool exact : {false, true}) {
    AssessOptions o;
    o.year = 2026;
    o.exactAreas = exact;
    const AssessReport report = Judged(garden, {BuiltIn("nyc-ceqr", {}), BuiltIn("bre209-garden", {})}, o);
    const FaceRuleResult& shadow = report.faces.at(0).results.at(0);
    reasons[exact] = shadow.reason;
    EXPECT_EQ(shadow.reason.find("covering at most 50.0 %") != std::string::npos, exact) << shadow.reason;
    EXPECT_NE(shadow.reason.find("covering at most 5"), std::string::npos) << shadow.reason;
    // the area share is the grid's either way
    const FaceRuleResult& share = report.faces.at(0).results.at(1);
    ASSERT_TRUE(share.after.has_value());
    shares[exact] = *share.after;
    bool gridNote = false;
    for (const std::string& n : report.notes)
      gridNote = gridNote || n.find("Rule bre209-garden counts the hours of sun of each sample point") == 0;
    EXPECT_EQ(gridNote, exact);
  }
  EXPECT_EQ(shares[0], shares[1]);
  EXPECT_GT(shares[0], 40);  // the garden's south half, less its edge row
  // the same times and durations either way: only the share covered differs
  EXPECT_EQ(reasons[0].substr(0, reasons[0].find(", covering")), reasons[1].substr(0, reasons[1].find(", covering")));
}

}  // namespace
}  // namespace umbra::assess
