// Culling against the full scans: the candidates of every direction give the
// literal scan's flags and counts, every polygon left out marks nothing on
// its own, and the polygons that cannot shade the face are in fact left out.
// Then whole runs with culling against runs without it.
#include "engine/cull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/geometry.h"
#include "engine/fastscan.h"
#include "engine/prepare.h"
#include "engine/shading.h"
#include "engine/test_support.h"
#include "engine/worker.h"

namespace umbra {
namespace {

point P(double x, double y, double z) { return point{x, y, z}; }

// The face: 10 x 4 in the plane z = 0 of the face frame, 40 x 20 samples.
const pntarr kFace = {P(0, 0, 0), P(10, 0, 0), P(10, 4, 0), P(0, 4, 0)};

SampleGrid ClassifiedGrid() {
  SampleGrid g;
  BuildGridPositions(g, kFace, 0);
  g.nx = 40;
  g.ny = 20;
  g.Xflagpos.clear();
  g.Yflagpos.clear();
  for (int i = 0; i < g.nx; ++i) g.Xflagpos.push_back(0.125 + 0.25 * i);
  for (int j = 0; j < g.ny; ++j) g.Yflagpos.push_back(0.1 + 0.2 * j);
  EXPECT_TRUE(ClassifyGrid(g, kFace));
  return g;
}

pntarr Quad(double x0, double x1, double y0, double y1, double z0, double z1) {
  return {P(x0, y0, z0), P(x1, y0, z0), P(x1, y1, z1), P(x0, y1, z1)};
}

// What each generated polygon is, and whether it can ever be a candidate.
enum class Kind { Front, Tall, Huge, TouchingEdge, CastsOntoEdge, FarSide, Low, BesideOnPlane, Behind, Degenerate };

struct TestScene {
  PolygonList g1, g2;
  std::vector<Kind> kind1, kind2;
  void Add(bool second, Kind k, pntarr ply) {
    (second ? g2 : g1).push_back(std::move(ply));
    (second ? kind2 : kind1).push_back(k);
  }
};

// Sun-like directions: the sun above (uy > 0) from either side, some nearly
// in the face's plane; plus the exact direction that casts the CastsOntoEdge
// polygon onto the face's edge.
std::vector<point> Directions(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> ux(-3, 3), uy(0.05, 3), sz(0.2, 2);
  std::vector<point> out;
  for (int k = 0; k < n; ++k) {
    const double z = sz(rng);
    out.push_back(P(ux(rng) * z, uy(rng) * z, z));
  }
  out.push_back(P(1, 0.5, 2));   // u = (0.5, 0.25), exact in binary
  out.push_back(P(40, 1, 0.5));  // low and along the face
  return out;
}

TestScene RandomScene(std::mt19937& rng) {
  std::uniform_real_distribution<double> u01(0, 1);
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * u01(rng); };
  TestScene s;
  for (int k = 0; k < 60; ++k) {
    const bool second = u01(rng) < 0.4;
    switch (k % 13) {
      case 0:
      case 1:
      case 2: {  // in front of the face, level or sloping, some quite close
        const double x = in(-15, 20), y = in(-3, 12), z = in(0.01, 12);
        s.Add(second, Kind::Front, Quad(x, x + in(0.2, 6), y, y + in(0.2, 6), z, z + in(0, 3)));
        break;
      }
      case 3: {  // a tall wall standing out from the face
        const double x = in(-20, 25), z = in(0.5, 25);
        s.Add(second, Kind::Tall, {P(x, -2, z), P(x + in(1, 8), -2, z), P(x + 4, in(30, 120), z)});
        break;
      }
      case 4:  // one plane over everything
        s.Add(second, Kind::Huge, Quad(-1e4, 1e4, -1e4, 1e4, in(0.1, 50), in(0.1, 50)));
        break;
      case 5:  // on the face's plane, its edge on the face's right edge
        s.Add(second, Kind::TouchingEdge, Quad(10, 10 + in(0.5, 3), 1, 3, 0, 0));
        break;
      case 6:  // at height 4: along (1, 0.5, 2) its shadow's left edge is x = 10
        s.Add(second, Kind::CastsOntoEdge, Quad(12, 14, 2, 3, 4, 4));
        break;
      case 7: {  // far to the side, low: its shadow never reaches the face
        const double x = in(500, 900);
        s.Add(second, Kind::FarSide, Quad(x, x + 5, in(-5, 5), in(6, 9), in(0, 2), in(0, 2)));
        break;
      }
      case 8: {  // below the face: the sun is above, shadows only go down
        const double x = in(-5, 15);
        s.Add(second, Kind::Low, Quad(x, x + 3, -30, in(-25, -20), in(0, 3), in(0, 3)));
        break;
      }
      case 9:  // on the plane beside the face
        s.Add(second, Kind::BesideOnPlane, Quad(in(11, 20), in(21, 30), 0, 4, 0, 0));
        break;
      case 10: {  // behind the face, wholly or partly (an untrimmed scene): never culled
        const double x = in(-5, 15), y = in(-2, 5);
        s.Add(second, Kind::Behind, Quad(x, x + 3, y, y + 2, in(-6, -0.5), in(-2, 2)));
        break;
      }
      case 11:
      case 12: {  // degenerate: no vertex, one, two, a sliver, a NaN, far beyond any range
        const double x = in(0, 10);
        const pntarr shapes[] = {
            {},
            {P(x, 2, 1)},
            {P(x, 1, 1), P(x + 1, 2, 1)},
            {P(x, 1, 1), P(x + 1, 1, 1), P(x + 2, 1, 1)},
            {P(x, 1, 1), P(std::numeric_limits<double>::quiet_NaN(), 2, 1), P(x + 1, 3, 1)},
            {P(x, 1, 1e200), P(x + 1, 1, 1e200), P(x, 3, 1e200)},
            {P(x, 1, 0.5), P(x, 1, 0.5), P(x, 1, 0.5), P(x, 1, 0.5)},
        };
        s.Add(second, Kind::Degenerate, shapes[std::uniform_int_distribution<int>(0, 6)(rng)]);
        break;
      }
    }
  }
  return s;
}

bool NeverCandidate(Kind k) { return k == Kind::FarSide || k == Kind::Low || k == Kind::BesideOnPlane; }
bool AlwaysCandidate(Kind k) { return k == Kind::Huge || k == Kind::TouchingEdge || k == Kind::Behind; }

TEST(CastingIndex, CandidatesScanAsEveryPolygonDoesAndLeaveOutOnlyWhatCannotShade) {
  std::mt19937 rng(20261215);
  SampleGrid grid = ClassifiedGrid();
  ASSERT_GT(grid.PntsInSurface, 0);
  ShadowTp buf;
  ScanContext fast(1, false);
  long leftOut = 0, scanned = 0;
  for (int scene = 0; scene < 25; ++scene) {
    const TestScene s = RandomScene(rng);
    const std::vector<point> dirs = Directions(rng, 40);
    const CastingIndex index(s.g1, s.g2, grid.SurfMin, grid.SurfMax, dirs);
    ASSERT_EQ(index.directions(), dirs.size());
    ASSERT_EQ(index.polygons(), s.g1.size() + s.g2.size());
    std::vector<std::uint32_t> c1, c2;
    for (const point& S : dirs) {
      const std::string where = "scene " + std::to_string(scene) + ", S (" + std::to_string(S.x) + ", " +
                                std::to_string(S.y) + ", " + std::to_string(S.z) + ")";
      ASSERT_TRUE(index.Candidates(S, c1, c2)) << where;
      ASSERT_TRUE(std::is_sorted(c1.begin(), c1.end()) && std::is_sorted(c2.begin(), c2.end())) << where;

      const ShadeCounts all = ScanLiteral(grid, s.g1, s.g2, S, buf);
      const std::vector<ShadeFlag> allFlags = grid.ShadeFlags;
      const ShadeCounts lit = ScanLiteral(grid, GroupSelection(s.g1, c1), GroupSelection(s.g2, c2), S, buf);
      EXPECT_EQ(grid.ShadeFlags, allFlags) << where;
      const ShadeCounts fst = ScanFast(fast, grid, GroupSelection(s.g1, c1), GroupSelection(s.g2, c2), S);
      EXPECT_EQ(grid.ShadeFlags, allFlags) << where;
      for (const ShadeCounts& c : {lit, fst}) {
        EXPECT_EQ(c.G1, all.G1) << where;
        EXPECT_EQ(c.G2, all.G2) << where;
        EXPECT_EQ(c.G12, all.G12) << where;
      }

      // every polygon left out marks nothing on its own; the kinds that can
      // never reach the face are left out, the ones that always do are in
      auto check = [&](const PolygonList& g, const std::vector<Kind>& kinds, const std::vector<std::uint32_t>& c,
                       const char* group) {
        for (std::uint32_t i = 0; i < g.size(); ++i) {
          const bool in = std::binary_search(c.begin(), c.end(), i);
          const Kind k = kinds[i];
          ++scanned;
          if (NeverCandidate(k)) {
            EXPECT_FALSE(in) << where << ", " << group << " polygon " << i;
          }
          if (AlwaysCandidate(k)) {
            EXPECT_TRUE(in) << where << ", " << group << " polygon " << i;
          }
          if (k == Kind::CastsOntoEdge && S.x == 1 && S.y == 0.5 && S.z == 2) {
            EXPECT_TRUE(in) << where << ": a shadow touching the face's edge, " << group << " polygon " << i;
          }
          if (in) continue;
          ++leftOut;
          PolygonList one;
          one.push_back(g[i]);
          const ShadeCounts alone = ScanLiteral(grid, one, PolygonList{}, S, buf);
          EXPECT_EQ(alone.G1, 0) << where << ", " << group << " polygon " << i << " left out";
        }
      };
      check(s.g1, s.kind1, c1, "group 1");
      check(s.g2, s.kind2, c2, "group 2");
    }
    // the ones that never reach the face are dropped for the run
    std::size_t never = 0;
    for (Kind k : s.kind1) never += NeverCandidate(k);
    for (Kind k : s.kind2) never += NeverCandidate(k);
    EXPECT_LE(index.kept(), index.polygons() - never) << "scene " << scene;
  }
  // the test means something only if a good share was left out
  EXPECT_GT(leftOut, scanned / 5);
}

TEST(CastingIndex, CoversOnlyItsOwnUsableDirections) {
  const PolygonList g1{Quad(2, 4, 1, 3, 1, 1)}, g2;
  const point inSet = P(0.3, 0.4, 1.0);
  const std::vector<point> dirs{inSet, P(0.3, 0.4, 1.0), P(1, 1, 0), P(1, 1, -1), P(1e3, 1, 1e-10),
                                P(std::numeric_limits<double>::quiet_NaN(), 1, 1)};
  const CastingIndex index(g1, g2, P(0, 0, 0), P(10, 4, 0), dirs);
  // the duplicate once; behind the face, in its plane, steeper than the
  // bounds allow or not a number: not covered
  EXPECT_EQ(index.directions(), 1u);
  EXPECT_TRUE(index.Covers(inSet));
  std::vector<std::uint32_t> c1{7}, c2{7};
  EXPECT_TRUE(index.Candidates(inSet, c1, c2));
  EXPECT_EQ(c1, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(c2.empty());
  for (const point& S : {P(0.3, 0.4, 1.0000001), P(1e3, 1, 1e-10), P(0.3, 0.4, 2.0)}) {
    EXPECT_FALSE(index.Covers(S));
    EXPECT_FALSE(index.Candidates(S, c1, c2));
    EXPECT_TRUE(c1.empty() && c2.empty());
  }
}

// ---- whole runs ----

// A first-floor facade facing north across a street at a Sydney-like site
// (metres): rows of blocks across the street, neighbours beside it, blocks
// behind it, and a new block opposite.
Study StreetStudy() {
  Study rs;
  rs.Latitude = -33.87;
  rs.Longitude = 151.21;
  rs.TimeZone = 10;
  rs.North = halfpi;
  rs.Surface = {P(0, 0, 3), P(12, 0, 3), P(12, 0, 6), P(0, 0, 6)};
  rs.SurfaceSide = P(6, 1, 4.5);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> height(4, 40);
  for (int row = 0; row < 4; ++row)
    for (double x0 = -300; x0 < 300; x0 += 12)
      testing::AddBlock(rs.Group1, x0, x0 + 9, 18 + 22 * row, 30 + 22 * row, height(rng));
  for (double x0 = -300; x0 < 300; x0 += 12) {
    if (x0 + 9 < -1 || x0 > 13) testing::AddBlock(rs.Group1, x0, x0 + 9, -14, 0, height(rng));
    testing::AddBlock(rs.Group1, x0, x0 + 9, -40, -26, height(rng));
  }
  testing::AddBlock(rs.Group2, -4, 16, 16, 30, 35);
  PrepareGeometry(rs, false, "");
  return rs;
}

// Sets the minimum altitude as the given date begins.
class AltitudeHost : public RunHost {
 public:
  AltitudeHost(RunControls& controls, int date, int minAltitude)
      : controls_(controls), date_(date), minAltitude_(minAltitude) {}
  void StatusLine(const std::string& line) override {
    if (line.rfind(" Processing ", 0) == 0 && ++dates_ == date_) controls_.setMinAltitude(minAltitude_);
  }
  void ShowMessage(MessageKind, const std::string&) override {}

 private:
  RunControls& controls_;
  int date_, minAltitude_;
  int dates_ = 0;
};

struct RunOut {
  std::vector<ResultRow> rows;
  CullingStats stats;
};

RunOut RunStreet(const Study& rs, bool cull, int minAltitude, int changeOnDate = 0, int changeTo = 0) {
  RunPlan plan;
  plan.startDate = EncodeDate(2021, 1, 1);
  plan.stopDate = EncodeDate(2021, 12, 31);
  plan.frequency = DateFrequency::Week;
  plan.step_min = 20;
  plan.SpeedSetting = 2;
  RunControls controls;
  controls.setMinAltitude(minAltitude);
  AltitudeHost host(controls, changeOnDate, changeTo);
  RunOut out;
  TProcessThrd w(rs.site(), rs.scene(), plan, controls, host, std::make_unique<testing::RowsWriter>(out.rows));
  w.SetCulling(cull);
  w.Execute();
  EXPECT_TRUE(w.TakeResult().outcome.completed());
  out.stats = w.cullingStats();
  return out;
}

void ExpectSameRows(const std::vector<ResultRow>& a, const std::vector<ResultRow>& b, const std::string& name) {
  ASSERT_EQ(a.size(), b.size()) << name;
  int shaded = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].time, b[k].time) << name << ", row " << k;
    EXPECT_EQ(a[k].result, b[k].result) << name << ", row " << k;
    EXPECT_EQ(a[k].pctA, b[k].pctA) << name << ", row " << k;
    EXPECT_EQ(a[k].pctB, b[k].pctB) << name << ", row " << k;
    EXPECT_EQ(a[k].pctTot, b[k].pctTot) << name << ", row " << k;
    shaded += a[k].pctTot > 0 && a[k].pctTot < 100;
  }
  EXPECT_GT(shaded, 20) << name << ": too few partly shaded rows to tell";
}

TEST(RunCulling, RunsWithCullingWriteTheRowsOfRunsWithout) {
  const Study rs = StreetStudy();
  struct Case {
    const char* name;
    int minAltitude, changeOnDate, changeTo;
    bool stepsOutsideTheIndex;
  };
  const Case cases[] = {
      {"fixed minimum altitude", 1, 0, 0, false},
      {"raised during the run", 1, 10, 25, false},
      {"lowered during the run", 20, 10, -5, true},
  };
  for (const Case& c : cases) {
    const RunOut with = RunStreet(rs, true, c.minAltitude, c.changeOnDate, c.changeTo);
    const RunOut without = RunStreet(rs, false, c.minAltitude, c.changeOnDate, c.changeTo);
    ExpectSameRows(with.rows, without.rows, c.name);
    EXPECT_TRUE(with.stats.built) << c.name;
    EXPECT_FALSE(without.stats.built) << c.name;
    // some of the street cannot shade the face at any step: dropped for the
    // run; and at each step most of the rest cannot either
    EXPECT_LT(with.stats.kept, with.stats.polygons) << c.name;
    EXPECT_GT(with.stats.kept, 0u) << c.name;
    ASSERT_GT(with.stats.culledSteps, 0) << c.name;
    EXPECT_LT(with.stats.candidates / with.stats.culledSteps * 4, static_cast<long long>(with.stats.polygons))
        << c.name;
    if (c.stepsOutsideTheIndex) {
      EXPECT_GT(with.stats.fullSteps, 0) << c.name;
    } else {
      EXPECT_EQ(with.stats.fullSteps, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace umbra
