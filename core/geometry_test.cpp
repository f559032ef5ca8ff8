#include "core/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/angles.h"

namespace umbra {
namespace {

point P(double x, double y, double z = 0.0) { return point{x, y, z}; }

std::string Str(const point& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// The operators give the same bits as the sums written out, component by
// component (code moved onto them must not change a result).
TEST(PointOperators, SameBitsAsTheSumsWrittenOut) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1e6, 1e6);
  for (int k = 0; k < 200; ++k) {
    const point a{U(rng), U(rng), U(rng)}, b{U(rng), U(rng), U(rng)};
    const double s = U(rng) / 1e3;
    EXPECT_EQ(a + b, (point{a.x + b.x, a.y + b.y, a.z + b.z}));
    EXPECT_EQ(a - b, (point{a.x - b.x, a.y - b.y, a.z - b.z}));
    EXPECT_EQ(a * s, (point{a.x * s, a.y * s, a.z * s}));
    EXPECT_EQ(s * a, a * s);
    EXPECT_EQ(-a, (point{-a.x, -a.y, -a.z}));
    EXPECT_EQ(dot(a, b), a.x * b.x + a.y * b.y + a.z * b.z);
    EXPECT_EQ(cross(a, b), (point{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}));
    EXPECT_EQ(norm(a), std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z));
  }
  // right-handed, and CrossProductPt is the cross of the two edges
  EXPECT_EQ(cross(point{1, 0, 0}, point{0, 1, 0}), (point{0, 0, 1}));
  const point p1{3, 1, 2}, p2{1, 1, 0}, p3{0, 4, 5};
  EXPECT_EQ(CrossProductPt(p1, p2, p3), cross(p1 - p2, p3 - p2));
  EXPECT_EQ(norm(point{3, 4, 12}), 13);
}

TEST(ProjectAlongSunTest, ShadowFallsAwayFromTheSunOnZeroPlane) {
  const struct {
    const char* name;
    point p, S, shadow;
  } cases[] = {
      {"on the plane: itself", {2, 3, 0}, {1, 1, 1}, {2, 3, 0}},
      {"sun straight above", {2, 3, 7}, {0, 0, 5}, {2, 3, 0}},
      {"sun at 45 degrees along +x", {2, 3, 4}, {1, 0, 1}, {-2, 3, 0}},
      {"low sun stretches the shadow", {0, 0, 1}, {0, -4, 0.5}, {0, 8, 0}},
      {"below the plane: towards the sun", {0, 0, -2}, {1, 2, 1}, {2, 4, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectAlongSun(c.p, c.S), c.shadow) << c.name;
}

TEST(DegreesFromSouthTest, OneMeasureAndOneTolerance) {
  const double northY = DegToRad(90);  // north along +y: south is -y
  const struct {
    const char* name;
    point d;
    double north, degrees;
  } cases[] = {
      {"due south", {0, -1, 0}, northY, 0},
      {"due south, tilted up", {0, -1, 5}, northY, 0},
      {"south-east", {1, -1, 0}, northY, 45},
      {"east", {1, 0, 0}, northY, 90},
      {"west", {-1, 0, 0}, northY, 90},
      {"due north", {0, 1, 0}, northY, 180},
      {"north along +x: south is -x", {-1, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(DegreesFromSouth(c.d, c.north), c.degrees, 1e-12) << c.name;
  // straight up or down faces no compass point
  EXPECT_TRUE(std::isnan(DegreesFromSouth(point{0, 0, 1}, northY)));
  EXPECT_TRUE(std::isnan(DegreesFromSouth(point{1e-10, 0, -1}, northY)));
  EXPECT_FALSE(FacesWithinOfSouth(std::nan(""), 180));
  // the boundary with its tolerance, and just beyond it
  const double east = DegreesFromSouth(point{1, 0, 0}, northY);
  EXPECT_TRUE(FacesWithinOfSouth(east, 90));
  EXPECT_FALSE(FacesWithinOfSouth(east, 89.999999));
  EXPECT_TRUE(FacesWithinOfSouth(45 + kFacingTolerance_deg / 2, 45));
  EXPECT_FALSE(FacesWithinOfSouth(45 + 2 * kFacingTolerance_deg, 45));
}

TEST(AnglesTest, OneConversionEachWay) {
  EXPECT_EQ(DegToRad(180), kDegToRad * 180);
  EXPECT_EQ(RadToDeg(1), kRadToDeg);
  EXPECT_NEAR(DegToRad(90), std::numbers::pi / 2, 1e-15);
  static_assert(DegToRad(0) == 0 && RadToDeg(0) == 0);
}

TEST(RealEqualTest, ToleranceIsInclusive) {
  EXPECT_TRUE(RealEqual(1.0, 1.000001));
  EXPECT_FALSE(RealEqual(1.0, 1.0000011));
  EXPECT_TRUE(RealEqual(5.0, 5.4, -0.5));  // the tolerance's sign does not matter
  EXPECT_FALSE(RealEqual(5.0, 5.6, 0.5));
  EXPECT_TRUE(PointsEqual(P(0, 0, 0), P(0, 0, 5)));
  EXPECT_FALSE(PointsEqual(P(0, 0), P(0, 0.00001)));
}

TEST(FixZeroTest, SmallAndNanBecomeZero) {
  EXPECT_EQ(fixZero(0.000001), 0.0);
  EXPECT_EQ(fixZero(-0.000001), 0.0);
  EXPECT_EQ(fixZero(std::nan("")), 0.0);
  EXPECT_EQ(fixZero(0.0000011), 0.0000011);
  EXPECT_EQ(fixZero(-3.5), -3.5);
}

TEST(RotatePointTest, QuarterTurnsAreRightHanded) {
  struct Case {
    const char* name;
    point in;
    int axis;
    point want;
  } cases[] = {
      {"x onto y about z", P(1, 0, 0), axis::z, P(0, 1, 0)},
      {"z onto x about y", P(0, 0, 1), axis::y, P(1, 0, 0)},
      {"y onto z about x", P(0, 1, 0), axis::x, P(0, 0, 1)},
      {"axis coordinate kept", P(2, 0, 7), axis::z, P(0, 2, 7)},
  };
  for (const Case& c : cases) {
    const point got = RotatePoint(c.in, halfpi, c.axis);
    EXPECT_EQ(got, c.want) << c.name << ": got " << Str(got);
  }
}

TEST(RotatePointTest, EdgeResults) {
  EXPECT_EQ(RotatePoint(P(0, 0, 7), 1.234, axis::z), P(0, 0, 7));
  const point half = RotatePoint(P(1, 0, 0), pi, axis::z);
  EXPECT_EQ(half.x, -1.0);
  EXPECT_EQ(half.y, 0.0);  // sin(pi) is 1.2e-16, cleared by fixZero
}

TEST(RotatePointTest, TurnAndTurnBackKeepsThePointAndItsRadius) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-500.0, 500.0);
  std::uniform_real_distribution<double> ang(-twopi, twopi);
  for (int n = 0; n < 1000; ++n) {
    const point p = P(coord(rng), coord(rng), coord(rng));
    const point rel = P(coord(rng), coord(rng), coord(rng));
    const double a = ang(rng);
    const int ax = n % 3;
    const point r = RotatePoint(p, a, ax);
    const point back = RotatePoint(r, -a, ax);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.v(k), p.v(k), 1e-9) << "case " << n;
    EXPECT_EQ(r.v(ax), p.v(ax)) << "case " << n;
    const point rr = RotatePointRel(p, rel, a, ax);
    const point rrback = RotatePointRel(rr, rel, -a, ax);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rrback.v(k), p.v(k), 1e-8) << "case " << n;
    // the distance from the pivot's axis line is kept
    auto radius = [&](const point& q) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        if (k != ax) s += (q.v(k) - rel.v(k)) * (q.v(k) - rel.v(k));
      return std::sqrt(s);
    };
    EXPECT_NEAR(radius(rr), radius(p), 1e-8) << "case " << n;
  }
}

TEST(RotatePointRelTest, SnapsToThePivotWithinTolerance) {
  const point rel = P(10, 20, 30);
  // one perpendicular offset within NearZero: that coordinate takes the pivot's value
  const point got = RotatePointRel(P(10.0000005, 25, 1), rel, 0.0, axis::z);
  EXPECT_EQ(got.x, 10.0);
  EXPECT_DOUBLE_EQ(got.y, 25.0);
  EXPECT_EQ(got.z, 1.0);
  // both within NearZero: unchanged, without snapping
  const point p = P(10.0000005, 19.9999995, 1);
  EXPECT_EQ(RotatePointRel(p, rel, 0.7, axis::z), p);
  // a quarter turn about the pivot's x line
  const point q = RotatePointRel(P(0, 21, 30), rel, halfpi, axis::x);
  EXPECT_EQ(q, P(0, 20, 31)) << Str(q);
}

TEST(MoveTest, PointsAndInPlace) {
  EXPECT_EQ(MovePoint(P(1, 2, 3), P(-1, 0.5, 2)), P(0, 2.5, 5));
  pntarr pts{P(0, 0, 0), P(1, 1, 1), P(2, 2, 2)};
  MovePoints(pts, 2, 1, 2, 3);
  EXPECT_EQ(pts[0], P(1, 2, 3));
  EXPECT_EQ(pts[1], P(2, 3, 4));
  EXPECT_EQ(pts[2], P(2, 2, 2));  // beyond npnt: untouched
  MovePoints(pts, 0, 9, 9, 9);
  MovePoints(pts, -1, 9, 9, 9);
  EXPECT_EQ(pts[0], P(1, 2, 3));
  RotatePoints(pts, 1, halfpi, axis::z);
  EXPECT_DOUBLE_EQ(pts[0].x, -2.0);
  EXPECT_DOUBLE_EQ(pts[0].y, 1.0);
  EXPECT_EQ(pts[0].z, 3.0);
  EXPECT_EQ(pts[1], P(2, 3, 4));
  RotatePointsRel(pts, 1, P(-2, 0, 0), pi, axis::z);
  EXPECT_DOUBLE_EQ(pts[0].x, -2.0);  // on the pivot's line: snapped by fixZero
  EXPECT_DOUBLE_EQ(pts[0].y, -1.0);
}

TEST(ExtentTest, CoordinateByCoordinate) {
  point mn, mx;
  ply_extent(pntarr{P(1, 5, -2), P(-3, 7, 4), P(2, -1, 0)}, mn, mx);
  EXPECT_EQ(mn, P(-3, -1, -2));
  EXPECT_EQ(mx, P(2, 7, 4));
  ply_extent(pntarr{P(4, 4, 4)}, mn, mx);
  EXPECT_EQ(mn, P(4, 4, 4));
  EXPECT_EQ(mx, P(4, 4, 4));
}

TEST(CrossProductTest, SignGivesTurn) {
  EXPECT_EQ(CrossProductPt(P(1, 0), P(0, 0), P(0, 1)), P(0, 0, 1));
  EXPECT_EQ(CrossProductPt(P(0, 1), P(0, 0), P(1, 0)), P(0, 0, -1));
  EXPECT_EQ(CrossProductPt(P(0, 0, 1), P(0, 0, 0), P(1, 0, 0)), P(0, 1, 0));
}

TEST(FixPolygonTest, Examples) {
  const pntarr square{P(0, 0), P(0, 1), P(1, 1), P(1, 0)};
  struct Case {
    const char* name;
    pntarr in;
    tDirection dir;
    pntarr want;
  } cases[] = {
      {"square clockwise", square, tDirection::clockwise, {P(1, 0), P(0, 0), P(0, 1), P(1, 1)}},
      {"square anticlockwise", square, tDirection::anticlockwise, {P(1, 0), P(1, 1), P(0, 1), P(0, 0)}},
      {"two points", {P(3, 3), P(0, 0)}, tDirection::anticlockwise, {P(3, 3), P(0, 0)}},
      {"already right", {P(1, 0), P(0, 0), P(0, 1)}, tDirection::clockwise, {P(1, 0), P(0, 0), P(0, 1)}},
      // collinear at the start vertex counts as clockwise
      {"collinear start", {P(0, 0), P(2, 0), P(1, 0), P(1, 1)}, tDirection::clockwise,
       {P(2, 0), P(1, 0), P(1, 1), P(0, 0)}},
      // exact duplicates: the first one in order starts; the duplicate next to it
      // makes the turn there zero, which counts as clockwise
      {"duplicate start", {P(0, 1), P(1, 0), P(1, 0), P(2, 2)}, tDirection::anticlockwise,
       {P(1, 0), P(0, 1), P(2, 2), P(1, 0)}},
  };
  for (const Case& c : cases) {
    pntarr got = c.in;
    FixPolygon(got, c.dir);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.want[i]) << c.name << " vertex " << i << " got " << Str(got[i]);
  }
}

// Twice the signed area; positive for anticlockwise.
double Area2(const pntarr& ply) {
  double s = 0;
  for (size_t i = 0; i < ply.size(); ++i) {
    const point& a = ply[i];
    const point& b = ply[(i + 1) % ply.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

TEST(FixPolygonTest, KeepsTheCycleStartsLowRightAndWindsAsAsked) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 300; ++n) {
    // a star-shaped polygon around a centre: simple, with a definite winding
    const int nv = 3 + n % 9;
    pntarr ply;
    for (int k = 0; k < nv; ++k) {
      const double a = twopi * (k + 0.1 + 0.8 * unit(rng)) / nv;
      const double r = 1.0 + 9.0 * unit(rng);
      ply.push_back(P(50 + r * std::cos(a), -20 + r * std::sin(a)));
    }
    const tDirection dir = n % 2 ? tDirection::clockwise : tDirection::anticlockwise;
    pntarr got = ply;
    FixPolygon(got, dir);
    ASSERT_EQ(got.size(), ply.size());
    for (const point& p : got) {
      EXPECT_TRUE(p.y > got[0].y || (p.y == got[0].y && p.x <= got[0].x)) << "case " << n;
    }
    EXPECT_EQ(Area2(got) < 0, dir == tDirection::clockwise) << "case " << n;
    // got is ply read forwards or backwards from one vertex
    size_t start = 0;
    while (start < ply.size() && !(ply[start] == got[0])) ++start;
    ASSERT_LT(start, ply.size());
    const bool forward = got[1] == ply[(start + 1) % ply.size()];
    for (size_t i = 0; i < ply.size(); ++i) {
      const size_t k = forward ? (start + i) % ply.size() : (start + ply.size() - i) % ply.size();
      EXPECT_EQ(got[i], ply[k]) << "case " << n << " vertex " << i;
    }
  }
}

TEST(IntrSegSegTest, Examples) {
  point intr;
  bool par = true;
  ASSERT_TRUE(Intr_SegSeg(P(0, 0, 3), P(2, 0), P(1, -1), P(1, 1), intr, par));
  EXPECT_FALSE(par);
  EXPECT_EQ(intr, P(1, 0, 3));

  ASSERT_TRUE(Intr_SegSeg(P(0, 0), P(2, 0), P(1, 0), P(3, 0), intr, par));
  EXPECT_TRUE(par);
  EXPECT_EQ(intr, P(1.5, 0));

  EXPECT_FALSE(Intr_SegSeg(P(0, 0), P(2, 0), P(0, 1), P(2, 1), intr, par));
  // the boxes meet but the crossing lies beyond p1-p2
  EXPECT_FALSE(Intr_SegSeg(P(0, 0), P(1, 1), P(0.5, 0), P(1, 0.2), intr, par));
  EXPECT_EQ(intr.x, 0.0);
  // the crossing lies on p1-p2 but beyond p3-p4: false, with the lines' crossing
  EXPECT_FALSE(Intr_SegSeg(P(0, 0), P(4, 4), P(3, 1), P(2.5, 1.5), intr, par));
  EXPECT_EQ(intr, P(2, 2));
  // ends touch
  ASSERT_TRUE(Intr_SegSeg(P(0, 0), P(1, 1), P(1, 1), P(2, 0), intr, par));
  EXPECT_EQ(intr, P(1, 1));
}

// A ray from the left to a point beyond an axis-parallel edge always crosses
// it; the computed crossing misses the edge's zero-width range by a rounding
// step about half the time, which the range slack absorbs.
TEST(IntrSegSegTest, CrossingWithAxisParallelEdgeIsNotLostToRounding) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> frac(0.01, 0.99);
  int missed_vertical = 0;
  int missed_horizontal = 0;
  for (int n = 0; n < 5000; ++n) {
    const double x0 = 1234.567 * frac(rng);
    const double y0 = -777.7 * frac(rng);
    const double w = 15118.0 * frac(rng);
    const double h = 3780.0 * frac(rng);
    point intr;
    bool par = false;
    // vertical edge x = x0 from y0 to y0 + h; ray from x0 - 1 to a point right of it
    const point from = P(x0 - 1, y0 + h * frac(rng));
    const point to = P(x0 + w * frac(rng), y0 + h * frac(rng));
    if (!Intr_SegSeg(from, to, P(x0, y0 + h), P(x0, y0), intr, par)) ++missed_vertical;
    // horizontal edge y = y0
    const point from2 = P(x0 + w * frac(rng), y0 - 1);
    const point to2 = P(x0 + w * frac(rng), y0 + h * frac(rng));
    if (!Intr_SegSeg(from2, to2, P(x0 + w * 1.5, y0), P(x0 - w * 0.5, y0), intr, par))
      ++missed_horizontal;
  }
  EXPECT_EQ(missed_vertical, 0);
  EXPECT_EQ(missed_horizontal, 0);
}

TEST(DisFromSegment2Test, Cases) {
  struct Case {
    const char* name;
    point a, b, pt;
    double want;
    bool on;
  } cases[] = {
      {"beyond the end: distance to the line", P(0, 0), P(1, 0), P(2, 1), 1.0, false},
      {"above the middle", P(0, 0), P(2, 0), P(1, 3), 9.0, true},
      {"at an end", P(0, 0), P(2, 2), P(2, 2), 0.0, true},
      {"before the start", P(0, 0), P(2, 0), P(-0.5, 0.5), 0.25, false},
      {"zero length", P(1, 1), P(1, 1), P(4, 5), 25.0, false},
  };
  for (const Case& c : cases) {
    bool on = !c.on;
    EXPECT_DOUBLE_EQ(DisFromSegment2(c.a, c.b, c.pt, on), c.want) << c.name;
    EXPECT_EQ(on, c.on) << c.name;
  }
}

TEST(PntInPlyTest, UnitSquare) {
  const pntarr sq{P(0, 0), P(0, 1), P(1, 1), P(1, 0)};
  struct Case {
    point p;
    int want;
  } cases[] = {
      {P(0.5, 0.5), 1},     {P(1, 0.5), 0},   {P(0.9995, 0.5), 0}, {P(0.998, 0.5), 1},
      {P(2, 0.5), -1},      {P(0.5, 1.0005), -1}, {P(0, 0), 0},    {P(1.0005, 0.5), -1},
      {P(0.5, 0.5, 99), 1},  // z is ignored
  };
  for (const Case& c : cases) EXPECT_EQ(PntInPly(c.p, sq), c.want) << Str(c.p);
  EXPECT_EQ(PntInPly(P(0.5, 0.5), {P(0, 0), P(1, 1)}), -1);
  EXPECT_EQ(PntInPly(P(0.5, 0.5), {}), -1);
}

TEST(PntInPlyTest, RayThroughVerticesStillCounts) {
  // a diamond whose left vertex lies on the first test ray's line
  const pntarr diamond{P(0, 1), P(1, 2), P(2, 1), P(1, 0)};
  EXPECT_EQ(PntInPly(P(1.5, 1), diamond), 1);
  EXPECT_EQ(PntInPly(P(3, 1), diamond), -1);
  // a zigzag whose reflex vertices line up with the point
  const pntarr zig{P(0, 0), P(6, 0), P(6, 4), P(4, 4), P(3, 2), P(2, 4), P(0, 4)};
  EXPECT_EQ(PntInPly(P(5, 2), zig), 1);
  EXPECT_EQ(PntInPly(P(3, 3), zig), -1);
  EXPECT_EQ(PntInPly(P(1, 2), zig), 1);
}

TEST(PntInPlyTest, DegeneratePassesAreBounded) {
  // Zero height: every edge lies along the test ray, whose outer end cannot
  // be raised, so every pass is degenerate. This must end (21 passes); no
  // crossing lands on a vertex, so the count is even: outside.
  // Without the bound the pass would repeat for ever: the raise is height / 37 = 0
  // and each pass sees three degenerate hits, fewer than the 21 that end it.
  const pntarr flat{P(0, 0), P(3, 0), P(1, 0)};
  EXPECT_EQ(PntInPly(P(2, 0), flat), -1);
}

struct Shape {
  std::string name;
  pntarr ply;
  // whether a point at offset (u, v) from the lower left corner is inside
  bool (*inside)(double u, double v, double w, double h);
};

bool InRect(double u, double v, double w, double h) { return u > 0 && u < w && v > 0 && v < h; }
// L: the rectangle less its upper right quarter
bool InL(double u, double v, double w, double h) {
  return InRect(u, v, w, h) && !(u >= w / 2 && v >= h / 2);
}
// mirrored L: less the lower left quarter
bool InL2(double u, double v, double w, double h) {
  return InRect(u, v, w, h) && !(u <= w / 2 && v <= h / 2);
}

double DistToOutline(const pntarr& ply, const point& p) {
  double best = 1e300;
  for (size_t i = 0; i < ply.size(); ++i) {
    const point& a = ply[i];
    const point& b = ply[(i + 1) % ply.size()];
    const double c = b.x - a.x, d = b.y - a.y;
    double t = ((p.x - a.x) * c + (p.y - a.y) * d) / (c * c + d * d);
    t = std::fmax(0.0, std::fmin(1.0, t));
    best = std::fmin(best, std::hypot(p.x - (a.x + t * c), p.y - (a.y + t * d)));
  }
  return best;
}

// Every grid point strictly inside an axis-aligned rectangle or L, away from
// the boundary band, is inside; every one outside is outside. The grid is laid
// out as the sample grid is (cell centres, each the previous plus the step).
TEST(PntInPlyTest, AxisAlignedShapesOnFineGrids) {
  struct Frame {
    double x0, y0, w, h;
  } frames[] = {
      {0, 0, 1, 1},           {0, 0, 15118, 3780},   {0, 0, 7.3, 2.1},
      {1234.5678, -987.25, 15118, 3780}, {-50.125, 310.3, 1, 1}, {123456.789, 98765.4321, 480, 96},
      {0.1, 0.2, 0.3, 0.7},
  };
  const int kDivs = 160;
  int checked = 0;
  for (const Frame& f : frames) {
    const double x0 = f.x0, y0 = f.y0, x1 = f.x0 + f.w, y1 = f.y0 + f.h;
    const double xm = x0 + f.w / 2, ym = y0 + f.h / 2;
    const Shape shapes[] = {
        {"rectangle", {P(x0, y0), P(x0, y1), P(x1, y1), P(x1, y0)}, InRect},
        {"rectangle anticlockwise", {P(x1, y0), P(x1, y1), P(x0, y1), P(x0, y0)}, InRect},
        {"L", {P(x0, y0), P(x0, y1), P(xm, y1), P(xm, ym), P(x1, ym), P(x1, y0)}, InL},
        {"mirrored L", {P(x1, y1), P(x1, y0), P(xm, y0), P(xm, ym), P(x0, ym), P(x0, y1)}, InL2},
    };
    for (const Shape& s : shapes) {
      const double xdiv = f.w / kDivs, ydiv = f.h / kDivs;
      double x = x0 + xdiv / 2;
      int wrong = 0;
      for (int i = 0; i < kDivs; ++i, x += xdiv) {
        double y = y0 + ydiv / 2;
        for (int j = 0; j < kDivs; ++j, y += ydiv) {
          const point p = P(x, y);
          if (DistToOutline(s.ply, p) <= 0.0011) continue;
          const int want = s.inside(x - x0, y - y0, f.w, f.h) ? 1 : -1;
          const int got = PntInPly(p, s.ply);
          ++checked;
          if (got != want && ++wrong <= 3)
            ADD_FAILURE() << s.name << " at " << x0 << "," << y0 << " size " << f.w << "x" << f.h
                          << ": point " << Str(p) << " got " << got << " want " << want;
        }
      }
      EXPECT_EQ(wrong, 0) << s.name << " at " << x0 << "," << y0 << " size " << f.w << "x" << f.h;
    }
  }
  EXPECT_GT(checked, 7 * 4 * kDivs * kDivs / 2);
}

// Random simple polygons (star-shaped), random points: away from the outline
// the answer matches an exact winding count; within 0.001 of it the answer is 0.
TEST(PntInPlyTest, AgreesWithWindingAwayFromTheBoundary) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 200; ++n) {
    const int nv = 3 + n % 12;
    const double cx = 1000 * unit(rng), cy = 1000 * unit(rng), scale = 0.5 + 100 * unit(rng);
    pntarr ply;
    for (int k = 0; k < nv; ++k) {
      const double a = twopi * (k + 0.1 + 0.8 * unit(rng)) / nv;
      const double r = scale * (0.2 + unit(rng));
      ply.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a)));
    }
    for (int m = 0; m < 200; ++m) {
      const point p = P(cx + 2.5 * scale * (unit(rng) - 0.5), cy + 2.5 * scale * (unit(rng) - 0.5));
      const double dist = DistToOutline(ply, p);
      int wind = 0;
      for (size_t i = 0; i < ply.size(); ++i) {
        const point& a = ply[i];
        const point& b = ply[(i + 1) % ply.size()];
        const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y && b.y > p.y && side > 0) ++wind;
        if (a.y > p.y && b.y <= p.y && side < 0) --wind;
      }
      const int got = PntInPly(p, ply);
      if (dist < 0.000999) {
        EXPECT_EQ(got, 0) << "polygon " << n << " point " << m;
      } else if (dist > 0.0011) {
        EXPECT_EQ(got, wind != 0 ? 1 : -1) << "polygon " << n << " point " << m << " " << Str(p);
      }
    }
  }
}

}  // namespace
}  // namespace umbra
