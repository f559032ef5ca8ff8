/*
 * Checks the grid, the sun's direction and the shadow scan, first on small cases whose counts can
 * be worked out by hand, then against polygon areas computed separately by clipping. The scan
 * cases share a fixture that builds and classifies a 100 x 100 grid before each test. Tests that
 * go through a worker prepare the geometry, construct the worker, build its grid and only then
 * process sun positions. The choice between literal and fast scan lives in program-wide engine
 * defaults, which are read when a context or worker is made, so tests that change them put the old
 * values back.
 */
#include "engine/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "core/angles.h"
#include "core/geometry.h"
#include "engine/options.h"
#include "engine/prepare.h"
#include "engine/test_support.h"
#include "engine/worker.h"

namespace umbra {
namespace {

point P(double x, double y, double z = 0) { return point{x, y, z}; }

TEST(FixPct, ClampsWithoutRounding) {
  struct Case {
    double in, out;
  };
  // The limits 0.0001 and 99.9999 themselves come back unchanged, and only values beyond them snap
  // to 0 or 100. Exact comparison is right because FixPct returns its argument or a constant.
  const Case cases[] = {{0.00005, 0},   {0.0001, 0.0001}, {37.5, 37.5}, {99.9999, 99.9999},
                        {99.99995, 100}, {-3, 0},          {250, 100},   {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(FixPct(c.in), c.out) << "FixPct(" << c.in << ")";
}

TEST(GridDivisions, SpeedTableRoundingAndCap) {
  struct Case {
    const char* name;
    double extent;
    int speed;
    int divs;
  };
  // At speed 0, 1000 / 192 is about 5.2, so the minimum of 100 wins; at speed 9, 2000000 / 28 is
  // about 71429, over the cap. The ties use speed 2, whose spacing 128 is a power of two, so
  // dividing 19264 by it gives exactly 150.5.
  const Case cases[] = {
      {"speed 0, 1000 wide: minimum", 1000, 0, 100},
      {"speed 9, 1000 wide: minimum", 1000, 9, 650},
      {"speed 9, 2e6 wide: capped", 2000000, 9, MaxGridDivs},
      {"q = 150.5 to even", 150.5 * 128, 2, 150},
      {"q = 151.5 to even", 151.5 * 128, 2, 152},
      {"q = 150.6 up", 150.6 * 128, 2, 151},
      {"speed 5, 20000 wide", 20000, 5, 345},  // 344.8
      {"zero extent", 0, 5, 275},
      {"not a number", std::nan(""), 5, 275},
      {"infinite", HUGE_VAL, 5, MaxGridDivs},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GridDivisions(c.extent, GridSettingFor(c.speed)), c.divs) << c.name;
}

TEST(SampleGridTest, PositionsAreColumnCentres) {
  SampleGrid g;
  // The face is 200 wide and 100 high, so columns are 2 apart and rows 1 apart: the first column
  // is at 10 + 1, the first row at 20 + 0.5 and the last column at 11 + 99 * 2 = 209.
  BuildGridPositions(g, {P(10, 20), P(10, 120), P(210, 120), P(210, 20)}, 0);
  ASSERT_EQ(g.nx, 100);
  ASSERT_EQ(g.ny, 100);
  ASSERT_EQ(g.Xflagpos.size(), 100u);
  EXPECT_DOUBLE_EQ(g.Xflagpos[0], 11.0);
  EXPECT_DOUBLE_EQ(g.Yflagpos[0], 20.5);
  EXPECT_NEAR(g.Xflagpos[99], 209.0, 1e-9);
  for (size_t i = 1; i < g.Xflagpos.size(); ++i)
    EXPECT_NEAR(g.Xflagpos[i] - g.Xflagpos[i - 1], 2.0, 1e-12);
  // Flags appear only with ClassifyGrid, so positions can be checked against a budget before any
  // large allocation.
  EXPECT_TRUE(g.ShadeFlags.empty());
}

TEST(SampleGridTest, BoundaryPointsAreOutside) {
  // 100 x 100 grid at .5 .. 99.5; the hypotenuse x + y = 100 passes exactly
  // through the points with i + j = 99, which are on the boundary.
  const pntarr tri = {P(0, 0), P(0, 100), P(100, 0)};
  SampleGrid g;
  BuildGridPositions(g, tri, 0);
  ASSERT_TRUE(ClassifyGrid(g, tri));
  // Strictly inside are the points with i + j at most 98, which makes 1 + 2 + ... + 99 = 4950.
  EXPECT_EQ(g.PntsInSurface, 4950);
  // Point (49, 50) lies at 49.5 + 50.5 = 100, right on the hypotenuse; (49, 49) sums to 99 and is
  // inside.
  EXPECT_EQ(g.flag(49, 50), OutsideSurface);
  EXPECT_EQ(g.flag(49, 49), NotShaded);
  EXPECT_EQ(g.flag(99, 99), OutsideSurface);
}

TEST(SampleGridTest, ImpossibleAllocationIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the address and thread sanitizers abort on impossible allocations";
#else
  SampleGrid g;
  // The position arrays stay empty, so ClassifyGrid has to return before its loops index them.
  g.nx = g.ny = 2000000000;  // 4e18 bytes
  EXPECT_FALSE(ClassifyGrid(g, {P(0, 0), P(0, 1), P(1, 1)}));
  EXPECT_EQ(g.PntsInSurface, 0);
#endif
}

TEST(SunDirection, FollowsNorthAndAzimuth) {
  struct Case {
    const char* name;
    double north, azimuth, altitude;
    point s;
  };
  // north in radians as the site gives it; the sun in degrees
  const double q = halfpi;
  // The expected bearing is north minus azimuth: with north on +x, a sun in the west gives 0 - 270
  // degrees, the same as +90, which is +y. At 45 degrees of altitude z is 1 beside a horizontal
  // length of 1.
  const Case cases[] = {
      {"north is +y, sun north", q, 0, 45, P(0, 1, 1)},
      {"north is +y, sun east", q, 90, 45, P(1, 0, 1)},
      {"north is +x, sun west", 0, 270, 45, P(0, 1, 1)},
      {"north is +y, low sun south", q, 180, 0, P(0, -1, 0)},
  };
  // A reference away from the origin shows that its position drops out of the direction.
  const point reference = P(100, 200, 300);
  const std::vector<TransformHistTp> none;
  for (const Case& c : cases) {
    const point s = SunDirection(c.altitude, c.azimuth, FaceFrame{c.north, reference, none});
    EXPECT_NEAR(s.x, c.s.x, 1e-12) << c.name;
    EXPECT_NEAR(s.y, c.s.y, 1e-12) << c.name;
    EXPECT_NEAR(s.z, c.s.z, 1e-12) << c.name;
  }
}

TEST(SunDirection, ReplaysTheHistoryInOrder) {
  // a quarter turn about x then one about z differs from the reverse order;
  // moves never change a direction
  TransformHistTp rx, rz, mv;
  rx.transform = TransformTp::rotate;
  rx.ang = halfpi;
  rx.axis = axis::x;
  rz = rx;
  rz.axis = axis::z;
  mv.transform = TransformTp::Move;
  mv.vect = P(5, 6, 7);
  // north +x, azimuth 0, altitude 0: the drawing direction is (1, 0, 0)
  const point reference = P(1, 2, 3);
  // Turning (1, 0, 0) about x changes nothing and the turn about z then gives (0, 1, 0). In the
  // other order z gives (0, 1, 0) first and x lifts it to (0, 0, 1). The move between the turns
  // shifts the tip and the reference alike.
  const std::vector<TransformHistTp> xThenZ{rx, mv, rz}, zThenX{rz, mv, rx};
  const point a = SunDirection(0, 0, FaceFrame{0, reference, xThenZ});
  const point b = SunDirection(0, 0, FaceFrame{0, reference, zThenX});
  EXPECT_NEAR(a.x, 0, 1e-12);
  EXPECT_NEAR(a.y, 1, 1e-12);
  EXPECT_NEAR(a.z, 0, 1e-12);
  EXPECT_NEAR(b.x, 0, 1e-12);
  EXPECT_NEAR(b.y, 0, 1e-12);
  EXPECT_NEAR(b.z, 1, 1e-12);
}

// A 100 x 100 face at z = 0 sampled at .5 .. 99.5 (speed 0): 10000 points.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    face_ = {P(0, 0), P(0, 100), P(100, 100), P(100, 0)};
    BuildGridPositions(grid_, face_, 0);
    ASSERT_TRUE(ClassifyGrid(grid_, face_));
    // Every sample is at least 0.5 from the face's edges, so all 100 x 100 count as inside and
    // each column is worth 100 points.
    ASSERT_EQ(grid_.PntsInSurface, 10000);
  }
  // A horizontal screen at height h over [x0, x1] x [y0, y1].
  static pntarr Screen(double x0, double x1, double y0, double y1, double h) {
    return {P(x0, y0, h), P(x0, y1, h), P(x1, y1, h), P(x1, y0, h)};
  }
  // Leaves the flags in grid_ for tests to inspect. The default S points straight up, so a shadow
  // has the same x and y as its screen.
  ShadeCounts Scan(const PolygonList& g1, const PolygonList& g2, point S = P(0, 0, 1)) {
    return ScanLiteral(grid_, g1, g2, S, buffer_);
  }
  pntarr face_;
  SampleGrid grid_;
  ShadowTp buffer_;
};

TEST_F(ScanFixture, ScreensInFrontOfTheWall) {
  struct Case {
    const char* name;
    PolygonList g1, g2;
    point S;
    // A point under both groups counts in G1 and in G2 but only once in G12, so G12 is G1 + G2
    // less the overlap.
    std::int64_t G1, G2, G12;
  };
  // A screen ending at x = 50 covers the 50 columns up to 49.5, hence 5000. A screen in the face's
  // plane isn't shifted by an oblique S. An edge at 49.5005 still takes the column at 49.5, while
  // one at 49.4985 loses it and leaves 4900. The two-vertex polygon passes over samples such as
  // (10.5, 10.5) yet must shade none.
  const Case cases[] = {
      {"no casters", {}, {}, P(0, 0, 1), 0, 0, 0},
      {"screen covers all", {Screen(-10, 110, -10, 110, 10)}, {}, P(0, 0, 1), 10000, 0, 10000},
      {"screen misses", {Screen(200, 300, 0, 100, 10)}, {}, P(0, 0, 1), 0, 0, 0},
      {"half", {Screen(-10, 50, -10, 110, 10)}, {}, P(0, 0, 1), 5000, 0, 5000},
      // at height 10 with S = (1, 0, 2) a vertex lands 5 units towards -x
      {"oblique half", {Screen(5, 55, -10, 110, 10)}, {}, P(1, 0, 2), 5000, 0, 5000},
      {"oblique miss", {Screen(105.1, 200, -10, 110, 10)}, {}, P(-1, 0, 2), 0, 0, 0},
      {"overlapping group 1 counted once",
       {Screen(-10, 50, -10, 110, 10), Screen(25, 75, -10, 110, 3)}, {}, P(0, 0, 1), 7500, 0,
       7500},
      {"group 2 beside group 1", {Screen(-10, 50, -10, 110, 10)}, {Screen(25, 75, -10, 110, 3)},
       P(0, 0, 1), 5000, 5000, 7500},
      {"group 2 alone covers all", {}, {Screen(-1, 101, -1, 101, 1), Screen(0, 10, 0, 10, 2)},
       P(0, 0, 1), 0, 10000, 10000},
      {"in the face's plane", {Screen(-10, 20, -10, 110, 0)}, {}, P(3, -4, 0.5), 2000, 0, 2000},
      {"edge within the tolerance band", {Screen(-10, 49.5005, -10, 110, 10)}, {}, P(0, 0, 1),
       5000, 0, 5000},
      {"edge beyond the tolerance band", {Screen(-10, 49.4985, -10, 110, 10)}, {}, P(0, 0, 1),
       4900, 0, 4900},
      {"degenerate polygons", {{P(10, 10, 1), P(20, 20, 1)}, {}}, {}, P(0, 0, 1), 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ShadeCounts n = Scan(c.g1, c.g2, c.S);
    EXPECT_EQ(n.G1, c.G1) << c.name;
    EXPECT_EQ(n.G2, c.G2) << c.name;
    EXPECT_EQ(n.G12, c.G12) << c.name;
  }
}

TEST_F(ScanFixture, FlagsAreResetBetweenPositions) {
  // Columns 10, 30, 60 and 90 lie at 10.5, 30.5, 60.5 and 90.5: under group 1 only, both groups,
  // group 2 only and neither.
  Scan({Screen(-10, 50, -10, 110, 10)}, {Screen(25, 75, -10, 110, 3)});
  EXPECT_EQ(grid_.flag(10, 10), ShadedG1);
  EXPECT_EQ(grid_.flag(30, 10), ShadedG12);
  EXPECT_EQ(grid_.flag(60, 10), ShadedG2);
  EXPECT_EQ(grid_.flag(90, 10), NotShaded);
  // Without casters the scan does nothing but reset the flags, so any count or shade here would be
  // left over from the first scan.
  const ShadeCounts n = Scan({}, {});
  EXPECT_EQ(n.G12, 0);
  EXPECT_EQ(grid_.flag(30, 10), NotShaded);
}

TEST(ReferenceScan, SelectedByTheEnvironmentAndTakenByNewContexts) {
  const struct {
    const char* value;  // null: not set
    bool reference;
  } cases[] = {{"1", true}, {"0", false}, {nullptr, false}, {"", false}, {"yes", false}};
  for (const auto& c : cases) {
    // The lookup is handed in as a function, so the cases run without changing the process
    // environment.
    const EngineOptions o = EngineOptionsFromEnvironment([&](const char* name) -> const char* {
      return std::string(name) == "UMBRASCOPE_REFERENCE_SCAN" ? c.value : nullptr;
    });
    EXPECT_EQ(o.referenceScan, c.reference) << (c.value ? c.value : "(not set)");
  }
  // a context takes the program's options when it is made, not later
  const EngineOptions saved = EngineDefaults();
  // Both values are tried, so one of them differs from the saved default whatever that is.
  for (const bool reference : {true, false}) {
    EngineOptions chosen = saved;
    chosen.referenceScan = reference;
    SetEngineDefaults(chosen);
    const ScanContext made;
    // The defaults are restored before the context is examined; it passes only if it kept the
    // value read at construction.
    SetEngineDefaults(saved);
    EXPECT_EQ(made.reference(), reference);
    EXPECT_EQ(ScanContext().reference(), saved.referenceScan);
  }
}

TEST(ProcessSunPosition, SunInOrBehindThePlaneLeavesEverything) {
  Study rs;
  rs.Surface = {P(0, 0), P(0, 100), P(100, 100), P(100, 0)};
  rs.SurfaceSide = P(50, 50, 10);
  // The screen overhangs the face by 10 on each side. At height 5 and 60 degrees its shadow shifts
  // by 5 / tan 60, about 2.9, so the face stays fully covered and the shares are 100, 0 and 100.
  rs.Group1 = {{P(-10, -10, 5), P(-10, 110, 5), P(110, 110, 5), P(110, -10, 5)}};
  RunPlan plan;
  plan.SpeedSetting = 0;
  PrepareGeometry(rs, false, "");
  testing::QuietHost host;
  RunControls controls;
  TProcessThrd w(rs, rs, plan, controls, host, nullptr);
  ASSERT_TRUE(w.BuildGrid());
  double a = 1, b = 2, c = 3;
  ASSERT_EQ(w.ProcessSunPosition(60, 23, a, b, c), TProcessResult::ProcessOK);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 100);
  // A copy, so that later calls on the worker can be compared with the flags of the good position.
  const auto flags = w.grid().ShadeFlags;
  const struct {
    const char* name;
    double altitude;
  } cases[] = {{"in the plane", 0.0}, {"behind", -11.5}, {"not a number", std::nan("")}};
  for (const auto& k : cases) {
    // Values no result would give here: finding them unchanged proves that WrongFace leaves the
    // outputs alone. The counts and flags must likewise still be those of the 60 degree position.
    a = 7, b = 8, c = 9;
    EXPECT_EQ(w.ProcessSunPosition(k.altitude, 23, a, b, c), TProcessResult::WrongFace) << k.name;
    EXPECT_EQ(a, 7) << k.name;
    EXPECT_EQ(b, 8) << k.name;
    EXPECT_EQ(c, 9) << k.name;
    EXPECT_EQ(w.lastCounts().G1, 10000) << k.name;
    EXPECT_EQ(w.grid().ShadeFlags, flags) << k.name;
  }
}

// ---- Agreement with exact polygon areas ----
// The exact side works in the drawing's frame on its own: the sun direction
// from altitude, azimuth and North, casters clipped at the face's plane,
// projected along the sun onto it, and intersected with the face by convex
// clipping in 2-D coordinates of that plane.

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Unit(V3 a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
V3 ToV(const point& p) { return {p.x, p.y, p.z}; }
point ToP(V3 v) { return point{v.x, v.y, v.z}; }

using Poly3 = std::vector<V3>;
struct V2 {
  double x, y;
};
using Poly2 = std::vector<V2>;

// Keeps the part of the polygon on the side of the plane through p0 that n points to, vertices on
// the plane included.
Poly3 ClipHalfSpace(const Poly3& in, V3 p0, V3 n) {
  Poly3 out;
  for (size_t i = 0; i < in.size(); ++i) {
    const V3 a = in[i], b = in[(i + 1) % in.size()];
    const double da = Dot(a - p0, n), db = Dot(b - p0, n);
    if (da >= 0) out.push_back(a);
    // The edge crosses the plane at the fraction da / (da - db): distances 3 and -1 give 0.75. The
    // divisor can't be zero because the two distances lie on different sides of the test.
    if ((da >= 0) != (db >= 0)) out.push_back(a + (b - a) * (da / (da - db)));
  }
  return out;
}

// Signed area by the shoelace sum: positive for anticlockwise vertices, negative for clockwise
// ones, 0 for an empty polygon. Callers that want a size take the absolute value.
double Area2(const Poly2& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const V2 u = p[i], v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return a / 2;
}

// subject (any simple polygon) clipped by a convex polygon
Poly2 ClipConvex(const Poly2& subject, Poly2 clip) {
  // Once the clip polygon runs anticlockwise, its inside is to the left of every edge, which is
  // where side() is non-negative.
  if (Area2(clip) < 0) std::reverse(clip.begin(), clip.end());
  Poly2 out = subject;
  // Cuts by one edge's half-plane after another. A concave subject may come out with pieces joined
  // by edges that run back over themselves; these add nothing to Area2, so the area still holds.
  for (size_t e = 0; e < clip.size() && !out.empty(); ++e) {
    const V2 c0 = clip[e], c1 = clip[(e + 1) % clip.size()];
    auto side = [&](V2 p) { return (c1.x - c0.x) * (p.y - c0.y) - (c1.y - c0.y) * (p.x - c0.x); };
    Poly2 in = std::move(out);
    // The vector has just been moved from, so it is cleared to a known state before being filled
    // again.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      const V2 a = in[i], b = in[(i + 1) % in.size()];
      const double sa = side(a), sb = side(b);
      if (sa >= 0) out.push_back(a);
      if ((sa >= 0) != (sb >= 0)) {
        const double t = sa / (sa - sb);
        out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
      }
    }
  }
  return out;
}

struct ExactStudy {
  const char* name;
  pntarr face;  // drawing frame; convex or not
  // A point off the face on its studied side; it decides which way the normal points.
  point side;
};

// Found by GoogleTest when it prints a parameter, so messages show the study's name.
void PrintTo(const ExactStudy& s, std::ostream* os) { *os << s.name; }

// Selects the literal or the fast scan for the lifetime of the object.
class ScanChoice {
 public:
  // Copies all options and changes one, so the others pass through. The destructor restores them
  // even when an assertion leaves the scope early.
  explicit ScanChoice(bool reference) : old_(EngineDefaults()) {
    EngineOptions chosen = old_;
    chosen.referenceScan = reference;
    SetEngineDefaults(chosen);
  }
  ~ScanChoice() { SetEngineDefaults(old_); }

 private:
  EngineOptions old_;
};

class ExactArea : public ::testing::TestWithParam<ExactStudy> {};

TEST_P(ExactArea, GridAgreesWithinTwoTenthsOfAPoint) {
  const ExactStudy& st = GetParam();
  const V3 p0 = ToV(st.face[0]);
  // The first three vertices must not lie on one line. Their order may give either direction:
  // LevelAbove yields a downward normal, which the next line flips because its side point is above
  // the face.
  V3 n = Unit(Cross(ToV(st.face[1]) - p0, ToV(st.face[2]) - p0));
  if (Dot(ToV(st.side) - p0, n) < 0) n = n * -1.0;
  // u and w are perpendicular unit vectors in the face's plane, so areas measured in these
  // coordinates are true areas.
  const V3 u = Unit(ToV(st.face[1]) - p0);
  const V3 w = Cross(n, u);
  auto to2 = [&](V3 v) { return V2{Dot(v - p0, u), Dot(v - p0, w)}; };
  Poly2 face2;
  V3 centre{0, 0, 0};
  for (const point& p : st.face) {
    face2.push_back(to2(ToV(p)));
    centre = centre + ToV(p) * (1.0 / st.face.size());
  }
  const double faceArea = std::fabs(Area2(face2));
  const double size = std::sqrt(faceArea);

  // A fixed seed repeats the same casters and suns on every run, so a failing trial can be
  // reproduced.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> U(-1, 1);
  auto randomUnit = [&] {
    for (;;) {
      const V3 v{U(rng), U(rng), U(rng)};
      const double l = Dot(v, v);
      // Drawing from a cube and keeping only points within the unit ball favours no direction; the
      // lower limit avoids scaling up a very short vector.
      if (l > 0.05 && l <= 1) return Unit(v);
    }
  };
  // a rectangle near the face on its studied side, possibly cutting its plane
  auto caster = [&] {
    // The shift along the normal runs from -0.25 to 0.95 of the face's size, so some casters reach
    // behind the plane and exercise the clipping there.
    const V3 c = centre + V3{U(rng), U(rng), U(rng)} * (0.5 * size) + n * (size * (0.35 + 0.6 * U(rng)));
    const V3 r1 = randomUnit();
    // Perpendicular to r1, so the four corners form a rectangle; its half-sides range from 0.05 to
    // 0.45 of the size.
    const V3 r2 = Unit(Cross(randomUnit(), r1));
    const double a = size * (0.25 + 0.2 * U(rng)), b = size * (0.25 + 0.2 * U(rng));
    return Poly3{c + r1 * a + r2 * b, c - r1 * a + r2 * b, c - r1 * a - r2 * b, c + r1 * a - r2 * b};
  };

  int compared = 0, shaded = 0;
  for (int trial = 0; trial < 4; ++trial) {
    const Poly3 c1 = caster(), c2 = caster();
    Study rs;
    rs.Surface = st.face;
    rs.SurfaceSide = st.side;
    rs.North = pi * (1 + U(rng));
    rs.Group1 = {{ToP(c1[0]), ToP(c1[1]), ToP(c1[2]), ToP(c1[3])}};
    rs.Group2 = {{ToP(c2[0]), ToP(c2[1]), ToP(c2[2]), ToP(c2[3])}};
    RunPlan plan;
    plan.SpeedSetting = 9;
    PrepareGeometry(rs, false, "");
    testing::QuietHost host;
    RunControls controls;
    // the literal scan defines the result; the fast one must give the same
    // shares. A worker reads the choice once, when it is made.
    std::unique_ptr<TProcessThrd> literal, fast;
    {
      ScanChoice reference(true);
      literal = std::make_unique<TProcessThrd>(rs, rs, plan, controls, host, nullptr);
    }
    {
      ScanChoice reference(false);
      fast = std::make_unique<TProcessThrd>(rs, rs, plan, controls, host, nullptr);
    }
    ASSERT_TRUE(literal->BuildGrid());
    ASSERT_TRUE(fast->BuildGrid());

    // The counter advances only for an accepted sun, so each trial compares exactly two however
    // many draws are rejected.
    for (int sun = 0; sun < 2;) {
      const double alt = (15 + 30 * (1 + U(rng))) * pi / 180;  // 15 .. 75 degrees
      const double az = pi * (1 + U(rng));
      // The same bearing as in SunDirection, North less azimuth. This vector has length 1 and the
      // engine's doesn't, which makes no difference to where a shadow falls.
      const double bearing = rs.North - az;
      const V3 d{std::cos(alt) * std::cos(bearing), std::cos(alt) * std::sin(bearing), std::sin(alt)};
      // For unit vectors 0.25 is the sine of the sun's height over the face, about 14.5 degrees.
      if (Dot(d, n) < 0.25) continue;  // sun low on the face or behind it
      ++sun;
      auto shadow = [&](const Poly3& c) {
        Poly2 out;
        // Clipping comes first, since a part behind the plane would otherwise be projected
        // forwards and cast a false shadow. A vertex 2 above the plane with Dot(d, n) = 0.5 moves
        // back 4 along d.
        for (const V3& v : ClipHalfSpace(c, p0, n)) out.push_back(to2(v - d * (Dot(v - p0, n) / Dot(d, n))));
        return out;
      };
      const Poly2 s1 = shadow(c1), s2 = shadow(c2);
      // The face is the subject and the shadow the clip, because the face may be concave
      // (LevelLShape) while a rectangle's shadow is convex. Fewer than three vertices enclose no
      // area.
      const double a1 = s1.size() >= 3 ? std::fabs(Area2(ClipConvex(face2, s1))) : 0;
      const double a2 = s2.size() >= 3 ? std::fabs(Area2(ClipConvex(face2, s2))) : 0;
      const double a12 = s1.size() >= 3 && s2.size() >= 3
                             ? std::fabs(Area2(ClipConvex(ClipConvex(face2, s1), s2)))
                             : 0;
      const double e1 = 100 * a1 / faceArea, e2 = 100 * a2 / faceArea;
      // The overlap is taken off once: 40 and 30 sharing 10 give 60.
      const double eTot = 100 * (a1 + a2 - a12) / faceArea;

      for (const bool reference : {true, false}) {
        TProcessThrd& worker = reference ? *literal : *fast;
        double g1 = -1, g2 = -1, gTot = -1;
        // The worker takes degrees, while alt and az are in radians.
        ASSERT_EQ(worker.ProcessSunPosition(RadToDeg(alt), RadToDeg(az), g1, g2, gTot), TProcessResult::ProcessOK);
        const std::string where = std::string(st.name) + (reference ? " literal" : " fast") +
                                  " trial " + std::to_string(trial) + " altitude " +
                                  std::to_string(alt) + " azimuth " + std::to_string(az);
        // Shares are in percent. Speed 9 gives at least 650 divisions each way, so a whole column
        // of a rectangular face is at most about 0.15, within the tolerance.
        EXPECT_NEAR(g1, e1, 0.2) << where;
        EXPECT_NEAR(g2, e2, 0.2) << where;
        EXPECT_NEAR(gTot, eTot, 0.2) << where;
      }
      ++compared;
      if (e1 > 1 && e1 < 99) ++shaded;
    }
  }
  EXPECT_EQ(compared, 8);
  EXPECT_GT(shaded, 0) << "no partly shaded position: the fixture tests nothing";
}

// The last argument turns each study's name into part of the test's name, so names must be unique
// and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Studies, ExactArea,
    ::testing::Values(
        ExactStudy{"WallConstantY", {P(0, 0, 0), P(3000, 0, 0), P(3000, 0, 1500), P(0, 0, 1500)},
                   P(1500, 500, 700)},
        ExactStudy{"WallConstantX", {P(40, 0, 0), P(40, 2500, 0), P(40, 2500, 1200), P(40, 0, 1200)},
                   P(-100, 1000, 500)},
        ExactStudy{"WallOblique",
                   {P(0, 0, 0), P(1732, 1000, 0), P(1732, 1000, 1500), P(0, 0, 1500)},
                   P(500, 1500, 200)},
        ExactStudy{"TiltedRoof",
                   {P(0, 0, 300), P(2000, 300, 700), P(1800, 1800, 1600), P(-200, 1500, 1200)},
                   P(900, 900, 3000)},
        ExactStudy{"TiltedPentagon",
                   // s (1, -0.1, 0.3) + t (-0.2, 1, 0.5) for a convex pentagon in (s, t)
                   {P(0, 0, 0), P(1500, -150, 450), P(1800, 800, 1100), P(640, 1700, 1200),
                    P(-280, 910, 420)},
                   P(800, 600, 2000)},
        ExactStudy{"LevelAbove", {P(0, 0, 500), P(0, 2000, 500), P(2600, 2000, 500), P(2600, 0, 500)},
                   P(100, 100, 900)},
        ExactStudy{"LevelLShape",
                   {P(0, 0, 0), P(2400, 0, 0), P(2400, 900, 0), P(1000, 900, 0), P(1000, 2200, 0),
                    P(0, 2200, 0)},
                   P(300, 300, 50)}),
    [](const ::testing::TestParamInfo<ExactStudy>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace umbra
