#include "plans/shadow_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>


namespace umbra::plans {
namespace {

constexpr double kNorthUp = std::numbers::pi / 2;  // true north along +y: east is +x
// The 1 mm grid moves an edge by at most 0.71 mm: these outlines are under 100 m.
constexpr double kAreaTol = 0.08;

// The six faces of an axis-aligned block with its lowest corner at o.
PolygonList Box(point o, point d) {
  const double x0 = o.x, y0 = o.y, z0 = o.z, x1 = o.x + d.x, y1 = o.y + d.y, z1 = o.z + d.z;
  return PolygonList{
      {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
      {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}};
}

PlanSetup MakeSetup(PolygonList existing, PolygonList proposal = {}) {
  PlanSetup s;
  s.existing = std::move(existing);
  s.proposal = std::move(proposal);
  s.north_rad = kNorthUp;
  s.extent = Extent{-50, -50, 60, 60};
  s.steps_per_unit = StepsPerUnit(1.0);
  return s;
}

// The footprint of a box of side 10 swept along the sun, less the footprint:
// s*|dx| + s*|dy| for a square of side s moved by (dx, dy) = height / tan(alt).
TEST(ShadowPlan, BoxOnFlatGroundIsItsFootprintSweptAlongTheSun) {
  struct Case {
    const char* name;
    double north_rad, alt, az, expected;
  };
  const double l30 = 10 / std::tan(30 * std::numbers::pi / 180);
  const double d45 = 10 * std::sqrt(0.5);
  const Case cases[] = {
      {"south sun at 45", kNorthUp, 45, 180, 100},
      {"south sun at 30", kNorthUp, 30, 180, 10 * l30},
      {"south-east sun at 45", kNorthUp, 45, 135, 10 * d45 + 10 * d45},
      {"west sun at 45", kNorthUp, 45, 270, 100},
      {"north along +x, sun from the south", 0, 45, 180, 100},
      {"north turned 30 degrees, sun square to a side", kNorthUp + std::numbers::pi / 6, 45, 210, 100},
  };
  for (const Case& c : cases) {
    PlanSetup s = MakeSetup(Box({0, 0, 0}, {10, 10, 10}));
    s.north_rad = c.north_rad;
    const ShadowPlan p = ShadowPlanner(s).Plan(c.alt, c.az);
    EXPECT_TRUE(p.sunUp) << c.name;
    EXPECT_NEAR(p.existingArea, c.expected, kAreaTol) << c.name;
    EXPECT_NEAR(RegionArea(p.existing), p.existingArea, 1e-6) << c.name;
    EXPECT_EQ(p.addedArea, 0) << c.name;
    EXPECT_FALSE(p.clipped) << c.name;
  }
}

TEST(ShadowPlan, ShadowPointsAwayFromTheSun) {
  // south sun with north up: the shadow lies north of the box, between y 10 and 20
  const ShadowPlan p = ShadowPlanner(MakeSetup(Box({0, 0, 0}, {10, 10, 10}))).Plan(45, 180);
  ASSERT_FALSE(p.existing.empty());
  for (const pntarr& r : p.existing)
    for (const point& q : r) {
      EXPECT_GE(q.y, 10 - 1e-3);
      EXPECT_LE(q.y, 20 + 1e-3);
      EXPECT_GE(q.x, -1e-3);
      EXPECT_LE(q.x, 10 + 1e-3);
    }
}

TEST(ShadowPlan, OverlappingShadowsCountOnce) {
  PolygonList both = Box({0, 0, 0}, {10, 10, 10});
  both.append(Box({5, 0, 0}, {10, 10, 10}));
  const ShadowPlan p = ShadowPlanner(MakeSetup(both)).Plan(45, 180);
  EXPECT_NEAR(p.existingArea, 150, kAreaTol);  // x 0..15, y 10..20, not 200
}

TEST(ShadowPlan, ProposalInsideExistingShadowAddsNothing) {
  const ShadowPlanner planner(MakeSetup(Box({0, 0, 0}, {10, 10, 30}), Box({4, 14, 0}, {2, 2, 2})));
  const ShadowPlan p = planner.Plan(45, 180);
  EXPECT_NEAR(p.existingArea, 300, kAreaTol);  // y 10..40: the proposal's footprint stays existing shadow
  EXPECT_NEAR(p.addedArea, 0, 1e-9);
  EXPECT_TRUE(p.added.empty());
}

TEST(ShadowPlan, ProposalShadowIsNewWhereNoneWasAndNotOnItsFootprint) {
  // the proposal stands east of the box: its own shadow (x 20..30, y 10..20)
  // is new; its footprint is not shadow
  const ShadowPlanner planner(MakeSetup(Box({0, 0, 0}, {10, 10, 10}), Box({20, 0, 0}, {10, 10, 10})));
  const ShadowPlan p = planner.Plan(45, 180);
  EXPECT_NEAR(p.existingArea, 100, kAreaTol);
  EXPECT_NEAR(p.addedArea, 100, kAreaTol);
  // a proposal north of the box, partly on the existing shadow: only its own
  // shadow beyond the existing one is new (y 20..27 from a box 7 high on y 10..20, x 0..10)
  const ShadowPlanner behind(MakeSetup(Box({0, 0, 0}, {10, 10, 10}), Box({0, 15, 0}, {10, 5, 7})));
  const ShadowPlan q = behind.Plan(45, 180);
  EXPECT_NEAR(q.existingArea, 100, kAreaTol);  // the existing plan knows nothing of the proposal
  EXPECT_NEAR(q.addedArea, 70, kAreaTol);
}

TEST(ShadowPlan, SunOnOrBelowTheHorizonCastsNothing) {
  for (double alt : {0.0, -0.5, -30.0}) {
    const ShadowPlan p = ShadowPlanner(MakeSetup(Box({0, 0, 0}, {10, 10, 10}))).Plan(alt, 180);
    EXPECT_FALSE(p.sunUp) << alt;
    EXPECT_TRUE(p.existing.empty()) << alt;
    EXPECT_EQ(p.existingArea, 0) << alt;
  }
}

TEST(ShadowPlan, SunNearTheHorizonIsCutToTheExtent) {
  // the extent reaches y 60: a box north of which every shadow runs out to it
  for (double alt : {0.5, 1e-3, 1e-12}) {
    const ShadowPlan p = ShadowPlanner(MakeSetup(Box({0, 0, 0}, {10, 10, 10}))).Plan(alt, 180);
    EXPECT_TRUE(p.sunUp) << alt;
    EXPECT_TRUE(p.clipped) << alt;
    EXPECT_NEAR(p.existingArea, 10 * 50, kAreaTol) << alt;
  }
}

TEST(ShadowPlan, GroundHeightAndPartsBelowTheGround) {
  // a box standing on ground 5 high; and one sunk 5 below ground 0: both stand 10 and 5 above it
  PlanSetup raised = MakeSetup(Box({0, 0, 5}, {10, 10, 10}));
  raised.ground_z = 5;
  EXPECT_NEAR(ShadowPlanner(raised).Plan(45, 180).existingArea, 100, kAreaTol);
  PlanSetup sunk = MakeSetup(Box({0, 0, -5}, {10, 10, 10}));
  sunk.ground_z = 0;
  EXPECT_NEAR(ShadowPlanner(sunk).Plan(45, 180).existingArea, 50, kAreaTol);
  EXPECT_EQ(DefaultGroundZ(raised.existing, {}), 5);
  EXPECT_EQ(DefaultGroundZ({}, sunk.existing), -5);
}

TEST(ShadowPlan, NamedAreasShareInShadowBeforeAndAfter) {
  PlanSetup s = MakeSetup(Box({0, 0, 0}, {10, 10, 10}), Box({20, 0, 0}, {10, 10, 10}));
  // a garden across both shadows: x 5..25, y 10..20 (200): existing covers
  // x 5..10 (50), the proposal's x 20..25 (50 more)
  s.areas.push_back({"garden", {pntarr{{5, 10, 0}, {25, 10, 0}, {25, 20, 0}, {5, 20, 0}}}});
  // the same garden given clockwise
  s.areas.push_back({"clockwise", {pntarr{{5, 10, 0}, {5, 20, 0}, {25, 20, 0}, {25, 10, 0}}}});
  const ShadowPlan p = ShadowPlanner(s).Plan(45, 180);
  ASSERT_EQ(p.areas.size(), 2u);
  for (const AreaShadow& a : p.areas) {
    EXPECT_NEAR(a.area, 200, 1e-6) << a.name;
    EXPECT_NEAR(a.before, 0.25, 1e-3) << a.name;
    EXPECT_NEAR(a.after, 0.5, 1e-3) << a.name;
  }
  const ShadowPlan night = ShadowPlanner(s).Plan(-1, 180);
  ASSERT_EQ(night.areas.size(), 2u);
  EXPECT_EQ(night.areas[0].before, 0);
  EXPECT_EQ(night.areas[0].after, 0);
}

// A proposal standing in an area that lay in shadow: where it stands is no
// longer shadow on the ground, and its own shadow falls in the old one.
TEST(ShadowPlan, NamedAreaUnderTheProposalIsNotShadowAfter) {
  PlanSetup s = MakeSetup(Box({0, 0, 0}, {10, 10, 10}), Box({4, 14, 0}, {2, 2, 1}));
  s.areas.push_back({"yard", {pntarr{{0, 10, 0}, {10, 10, 0}, {10, 20, 0}, {0, 20, 0}}}});
  const ShadowPlan p = ShadowPlanner(s).Plan(45, 180);
  ASSERT_EQ(p.areas.size(), 1u);
  EXPECT_NEAR(p.areas[0].before, 1.0, 1e-6);
  EXPECT_NEAR(p.areas[0].after, 0.96, 1e-6);
  EXPECT_NEAR(p.addedArea, 0, 1e-9);
}

TEST(ShadowPlan, AreaFromPolygonsIsThePlanView) {
  // a box seen from above is its footprint; two boxes that overlap, their union
  PolygonList two = Box({0, 0, 0}, {10, 10, 3});
  two.append(Box({5, 5, 0}, {10, 10, 3}));
  EXPECT_NEAR(RegionArea(AreaFromPolygons(two)), 175, 1e-6);
  // an L of two boxes round a court keeps the court out (a ring of four boxes)
  PolygonList ring = Box({0, 0, 0}, {30, 10, 3});
  ring.append(Box({0, 20, 0}, {30, 10, 3}));
  ring.append(Box({0, 10, 0}, {10, 10, 3}));
  ring.append(Box({20, 10, 0}, {10, 10, 3}));
  EXPECT_NEAR(RegionArea(AreaFromPolygons(ring)), 900 - 100, 1e-6);
}

TEST(ShadowPlan, DefaultExtentGrowsByTheTallestHeight) {
  const Extent e = DefaultExtent(Box({0, 0, 0}, {10, 20, 12}), {}, {}, 0, 6);
  EXPECT_DOUBLE_EQ(e.xmin, -72);
  EXPECT_DOUBLE_EQ(e.xmax, 82);
  EXPECT_DOUBLE_EQ(e.ymin, -72);
  EXPECT_DOUBLE_EQ(e.ymax, 92);
  EXPECT_EQ(StepsPerUnit(1.0), 1000);
  EXPECT_EQ(StepsPerUnit(0.001), 1);
  EXPECT_EQ(StepsPerUnit(0), 1000);
}

// A 10 x 10 face in z = 0; screens 5 in front of it (z = 5), each over half
// of it, the sun square on: the shares are the screens' own areas over the face's.
TEST(ExactFaceShares, HandCases) {
  const pntarr face = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const PolygonList left = {{{0, 0, 5}, {5, 0, 5}, {5, 10, 5}, {0, 10, 5}}};
  const PolygonList right = {{{5, 0, 5}, {10, 0, 5}, {10, 10, 5}, {5, 10, 5}}};
  struct Case {
    const char* name;
    PolygonList g1, g2;
    point S;
    double group1, group2, both;
  };
  const Case cases[] = {
      {"square on", left, right, {0, 0, 1}, 0.5, 0.5, 1.0},
      {"both groups the same screen: counted once", left, left, {0, 0, 1}, 0.5, 0.5, 0.5},
      // S = (0.5, 0, 1): a shadow moves 2.5 towards -x; the left screen's falls half off the face
      {"slanted sun", left, right, {0.5, 0, 1}, 0.25, 0.5, 0.75},
      // a screen behind the face (z < 0) casts nothing on it; one through it casts from its front part
      {"behind the face", PolygonList{{{0, 0, -5}, {5, 0, -5}, {5, 10, -5}, {0, 10, -5}}}, {}, {0, 0, 1}, 0, 0, 0},
      {"through the face", PolygonList{{{2, 0, -5}, {2, 10, -5}, {2, 10, 5}, {2, 0, 5}}}, {}, {1, 0, 1}, 0.2, 0, 0.2},
      {"far beyond the face", PolygonList{{{1e6, 0, 5}, {1e6 + 5, 0, 5}, {1e6 + 5, 10, 5}, {1e6, 10, 5}}}, {},
       {0, 0, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const FaceShares f = ExactFaceShares(face, c.g1, c.g2, c.S);
    EXPECT_NEAR(f.group1, c.group1, 1e-7) << c.name;
    EXPECT_NEAR(f.group2, c.group2, 1e-7) << c.name;
    EXPECT_NEAR(f.both, c.both, 1e-7) << c.name;
  }
  // a concave face: an L of area 75 with the screen over its missing corner and more
  const pntarr ell = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {5, 5, 0}, {5, 10, 0}, {0, 10, 0}};
  const FaceShares f = ExactFaceShares(ell, right, {}, {0, 0, 1});
  EXPECT_NEAR(f.group1, 25.0 / 75.0, 1e-7);
}

}  // namespace
}  // namespace umbra::plans
