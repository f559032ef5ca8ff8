// The fast scan and classification against the literal ones: identical
// flags and counts on generated studies and on fixtures built to hit the
// literal test's degenerate cases.
#include "engine/fastscan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/geometry.h"

namespace umbra {
// Counts allocations, to show that a scan after the first allocates nothing.
std::atomic<long> g_allocations{0};

}  // namespace umbra

// Not inlined: the compiler would otherwise see malloc's memory freed
// through delete and the reverse, which is what these replacements are.
[[gnu::noinline]] void* operator new(std::size_t n) {
  umbra::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace umbra {
namespace {

point P(double x, double y, double z = 0.0) { return point{x, y, z}; }

// Positions as the run lays them out: cell centres, each the previous plus the step.
std::vector<double> Positions(double lo, double extent, int n) {
  std::vector<double> pos(static_cast<size_t>(n));
  const double div = extent / n;
  pos[0] = lo + div / 2;
  for (int i = 1; i < n; ++i) pos[static_cast<size_t>(i)] = pos[static_cast<size_t>(i) - 1] + div;
  return pos;
}

SampleGrid MakeGrid(const pntarr& face, int nx, int ny) {
  SampleGrid g;
  ply_extent(face, g.SurfMin, g.SurfMax);
  g.nx = nx;
  g.ny = ny;
  g.Xflagpos = Positions(g.SurfMin.x, g.SurfMax.x - g.SurfMin.x, nx);
  g.Yflagpos = Positions(g.SurfMin.y, g.SurfMax.y - g.SurfMin.y, ny);
  return g;
}

// First difference between two flag arrays, as text; empty when equal.
std::string FirstDifference(const SampleGrid& a, const SampleGrid& b) {
  if (a.ShadeFlags.size() != b.ShadeFlags.size()) return "sizes differ";
  int shown = 0;
  std::string out;
  for (int i = 0; i < a.nx; ++i)
    for (int j = 0; j < a.ny; ++j)
      if (a.flag(i, j) != b.flag(i, j) && shown++ < 3)
        out += "flag at column " + std::to_string(i) + " (x " + std::to_string(a.Xflagpos[size_t(i)]) +
               "), row " + std::to_string(j) + " (y " + std::to_string(a.Yflagpos[size_t(j)]) +
               "): literal " + std::to_string(int(a.flag(i, j))) + ", fast " +
               std::to_string(int(b.flag(i, j))) + "; ";
  return out;
}

// Classifies both ways and compares; returns the literal grid.
SampleGrid ClassifyBoth(const pntarr& face, int nx, int ny, const std::string& name) {
  SampleGrid lit = MakeGrid(face, nx, ny);
  SampleGrid fast = lit;
  EXPECT_TRUE(ClassifyGrid(lit, face));
  EXPECT_TRUE(ClassifyGridFast(fast, face));
  EXPECT_EQ(lit.PntsInSurface, fast.PntsInSurface) << name;
  EXPECT_EQ(FirstDifference(lit, fast), "") << name;
  return lit;
}

// Scans both ways on copies of a classified grid and compares.
void ScanBoth(const SampleGrid& grid, const PolygonList& g1, const PolygonList& g2, const point& S,
              const std::string& name) {
  SampleGrid lit = grid;
  SampleGrid fast = grid;
  ShadowTp b1;
  ScanContext twoThreads(2, false);
  const ShadeCounts cl = ScanLiteral(lit, g1, g2, S, b1);
  const ShadeCounts cf = ScanFast(twoThreads, fast, g1, g2, S);
  EXPECT_EQ(cl.G1, cf.G1) << name;
  EXPECT_EQ(cl.G2, cf.G2) << name;
  EXPECT_EQ(cl.G12, cf.G12) << name;
  EXPECT_EQ(FirstDifference(lit, fast), "") << name;
  // counting only: the same counts, and the flags as they were
  SampleGrid counted = grid;
  ScanContext context(1, false);
  context.CountOnly(counted);
  const ShadeCounts cc = context.Scan(counted, g1, g2, S);
  EXPECT_EQ(cl.G1, cc.G1) << name << ", counting only";
  EXPECT_EQ(cl.G2, cc.G2) << name << ", counting only";
  EXPECT_EQ(cl.G12, cc.G12) << name << ", counting only";
  EXPECT_TRUE(counted.ShadeFlags == grid.ShadeFlags) << name << ", counting only";

  // Every other polygon picked out of the groups (as culling does): the
  // flags and counts of groups that hold only those polygons.
  PolygonList only1, only2;
  std::vector<std::uint32_t> odd1, odd2;
  for (std::uint32_t k = 1; k < g1.size(); k += 2) {
    odd1.push_back(k);
    only1.push_back(g1[k]);
  }
  for (std::uint32_t k = 1; k < g2.size(); k += 2) {
    odd2.push_back(k);
    only2.push_back(g2[k]);
  }
  for (const bool reference : {false, true}) {
    const std::string how = name + (reference ? ", literal" : ", fast") + ", every other polygon picked";
    ScanContext whole(1, reference), picked(1, reference);
    SampleGrid fromOnly = grid, fromPicked = grid;
    const ShadeCounts a = whole.Scan(fromOnly, only1, only2, S);
    const ShadeCounts b = picked.Scan(fromPicked, GroupSelection(g1, odd1), GroupSelection(g2, odd2), S);
    EXPECT_EQ(a.G1, b.G1) << how;
    EXPECT_EQ(a.G2, b.G2) << how;
    EXPECT_EQ(a.G12, b.G12) << how;
    EXPECT_EQ(FirstDifference(fromOnly, fromPicked), "") << how;
  }
}

pntarr Rect(double x0, double y0, double x1, double y1, double z = 0) {
  return {P(x0, y0, z), P(x0, y1, z), P(x1, y1, z), P(x1, y0, z)};
}

// The six faces of a box standing on z = base.
void AddBox(PolygonList& out, double x0, double y0, double z0, double sx, double sy, double sz) {
  const double x1 = x0 + sx, y1 = y0 + sy, z1 = z0 + sz;
  out.push_back({P(x0, y0, z0), P(x1, y0, z0), P(x1, y1, z0), P(x0, y1, z0)});
  out.push_back({P(x0, y0, z1), P(x1, y0, z1), P(x1, y1, z1), P(x0, y1, z1)});
  out.push_back({P(x0, y0, z0), P(x1, y0, z0), P(x1, y0, z1), P(x0, y0, z1)});
  out.push_back({P(x0, y1, z0), P(x1, y1, z0), P(x1, y1, z1), P(x0, y1, z1)});
  out.push_back({P(x0, y0, z0), P(x0, y1, z0), P(x0, y1, z1), P(x0, y0, z1)});
  out.push_back({P(x1, y0, z0), P(x1, y1, z0), P(x1, y1, z1), P(x1, y0, z1)});
}

struct Rng {
  std::mt19937_64 e;
  explicit Rng(std::uint64_t seed) : e(seed) {}
  double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(e); }
  int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(e); }
  bool Chance(double p) { return U(0, 1) < p; }
};

// A star-shaped polygon (simple), or with pull < 0 a self-crossing one.
pntarr Star(Rng& r, double cx, double cy, double rad, int n, double z0, double z1, bool crossing) {
  pntarr p;
  for (int k = 0; k < n; ++k) {
    double a = twopi * (k + 0.1 + 0.8 * r.U(0, 1)) / n;
    if (crossing) a = twopi * r.U(0, 1);
    const double rr = rad * r.U(0.2, 1.0);
    p.push_back(P(cx + rr * std::cos(a), cy + rr * std::sin(a), r.U(z0, z1)));
  }
  return p;
}

// Moves some coordinates onto sample columns and rows, or within a hair or
// exactly the tolerance of them, to reach the degenerate cases often.
void Snap(Rng& r, const SampleGrid& g, PolygonSpan ply, double p) {
  for (point& q : ply) {
    if (!r.Chance(p)) continue;
    const double offsets[] = {0.0, 0.0, 0.001, -0.001, 1e-9, -1e-7, 0.0009999999, 0.0010000001};
    const double off = offsets[r.I(0, 7)];
    if (r.Chance(0.5)) q.x = g.Xflagpos[size_t(r.I(0, g.nx - 1))] + off;
    if (r.Chance(0.5)) q.y = g.Yflagpos[size_t(r.I(0, g.ny - 1))] + off;
  }
}

pntarr RandomFace(Rng& r, double w, double h) {
  switch (r.I(0, 3)) {
    case 0:
      return Rect(0, 0, w, h);
    case 1:  // L
      return {P(0, 0), P(0, h), P(w / 2, h), P(w / 2, h / 2), P(w, h / 2), P(w, 0)};
    case 2: {  // a gable end
      return {P(0, 0), P(0, h * 0.6), P(w / 2, h), P(w, h * 0.6), P(w, 0)};
    }
    default:
      return Star(r, w / 2, h / 2, std::min(w, h) / 2, r.I(3, 12), 0, 0, false);
  }
}

// A thousand studies in ten blocks, each with its own seed, so that the
// blocks run side by side and a slow (sanitizer) build finishes each one
// well inside the per-test limit.
class RandomStudies : public ::testing::TestWithParam<int> {};

TEST_P(RandomStudies, FastScanMatchesLiteral) {
  const int block = GetParam();
  Rng r(20240621u + std::uint64_t(block));
  const int kStudiesPerBlock = 100;
  const int kSunsPerStudy = 8;
  for (int study = block * kStudiesPerBlock; study < (block + 1) * kStudiesPerBlock; ++study) {
    const double w = r.Chance(0.5) ? r.U(1, 40) : r.U(500, 15118);
    const double h = r.Chance(0.5) ? r.U(1, 40) : r.U(300, 3780);
    const pntarr face = RandomFace(r, w, h);
    const int nx = r.I(20, study % 10 == 0 ? 260 : 90);
    const int ny = r.I(20, study % 10 == 0 ? 200 : 90);
    const std::string sname = "study " + std::to_string(study);
    SampleGrid grid = ClassifyBoth(face, nx, ny, sname);

    PolygonList g1, g2;
    const int nobj = r.I(0, 12);
    for (int k = 0; k < nobj; ++k) {
      PolygonList& g = r.Chance(0.6) ? g1 : g2;
      const double s = std::max(w, h);
      switch (r.I(0, 3)) {
        case 0:
          AddBox(g, r.U(-0.3 * w, w), r.U(-0.3 * h, h), r.U(0, 0.2 * s), r.U(0.01, 0.5) * w,
                 r.U(0.01, 0.5) * h, r.U(0.01, 0.5) * s);
          break;
        case 1:
          g.push_back(Star(r, r.U(0, w), r.U(0, h), r.U(0.05, 0.6) * s, r.I(3, 14), 0, 0.3 * s, false));
          break;
        case 2:
          g.push_back(Star(r, r.U(0, w), r.U(0, h), r.U(0.05, 0.6) * s, r.I(4, 9), 0, 0.3 * s, true));
          break;
        default:  // flat on the face plane
          g.push_back(Star(r, r.U(0, w), r.U(0, h), r.U(0.05, 0.6) * s, r.I(3, 10), 0, 0, false));
          break;
      }
      if (r.Chance(0.3)) Snap(r, grid, g.back(), 0.5);
    }
    for (int sun = 0; sun < kSunsPerStudy; ++sun) {
      point S;
      switch (r.I(0, 4)) {
        case 0:
          S = P(0, 0, 1);  // straight on: heights do not move vertices
          break;
        case 1:
          S = P(r.U(-1, 1), r.U(-1, 1), r.U(0.01, 0.1));  // low sun, long shadows
          break;
        default:
          S = P(r.U(-1, 1), r.U(-1, 1), r.U(0.1, 3));
          break;
      }
      ScanBoth(grid, g1, g2, S, sname + " sun " + std::to_string(sun));
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(FastScanTest, RandomStudies, ::testing::Range(0, 10));

// Fixtures aimed at the literal test's degenerate cases, on one grid whose
// sample positions are exact binary fractions and on one whose are not.
TEST(FastScanTest, AdversarialFixtures) {
  struct GridCase {
    const char* name;
    pntarr face;
    int nx, ny;
  } grids[] = {
      {"binary grid", Rect(0, 0, 64, 32), 64, 32},       // samples at k + 0.5
      {"decimal grid", Rect(0.3, -7.1, 15.4, 9.8), 47, 53},
  };
  for (const GridCase& gc : grids) {
    SampleGrid grid = ClassifyBoth(gc.face, gc.nx, gc.ny, gc.name);
    const auto& X = grid.Xflagpos;
    const auto& Y = grid.Yflagpos;
    const double t = 0.001;
    struct Fix {
      std::string name;
      pntarr ply;
    };
    std::vector<Fix> fixes = {
        {"vertices on samples", {P(X[3], Y[2]), P(X[20], Y[2]), P(X[20], Y[15]), P(X[3], Y[15])}},
        {"diamond on samples", {P(X[10], Y[2]), P(X[18], Y[10]), P(X[10], Y[18]), P(X[2], Y[10])}},
        {"edge along a column", {P(X[5], Y[1]), P(X[5], Y[20]), P(X[9], Y[9])}},
        {"edges a tolerance off the samples",
         {P(X[4] - t, Y[3] - t), P(X[4] - t, Y[12] + t), P(X[11] + t, Y[12] + t), P(X[11] + t, Y[3] - t)}},
        {"edges a hair inside the tolerance",
         {P(X[4] - 0.000999999, Y[3] - 0.000999999), P(X[4] - 0.000999999, Y[12] + 0.000999999),
          P(X[11] + 0.000999999, Y[12] + 0.000999999), P(X[11] + 0.000999999, Y[3] - 0.000999999)}},
        {"slanted edge through samples", {P(X[0], Y[0]), P(X[16], Y[16]), P(X[16], Y[0])}},
        {"collinear vertices", {P(X[2], Y[2]), P(X[6], Y[2]), P(X[9], Y[2]), P(X[14], Y[2]), P(X[14], Y[9]),
                                P(X[14], Y[12]), P(X[2], Y[12]), P(X[2], Y[7])}},
        {"tiny edges", {P(X[2], Y[2]), P(X[9], Y[2]), P(X[9] + 1e-9, Y[2] + 1e-9), P(X[9], Y[11]),
                        P(X[9], Y[11]), P(X[2], Y[11])}},
        {"duplicate vertices", {P(X[1], Y[1]), P(X[1], Y[1]), P(X[7], Y[4]), P(X[7], Y[4]), P(X[2], Y[9])}},
        {"concave comb", {P(X[1], Y[1]), P(X[13], Y[1]), P(X[13], Y[9]), P(X[11], Y[9]), P(X[11], Y[4]),
                          P(X[9], Y[4]), P(X[9], Y[9]), P(X[7], Y[9]), P(X[7], Y[4]), P(X[5], Y[4]),
                          P(X[5], Y[9]), P(X[1], Y[9])}},
        {"self-touching at a vertex", {P(X[2], Y[2]), P(X[8], Y[6]), P(X[14], Y[2]), P(X[14], Y[10]),
                                       P(X[8], Y[6]), P(X[2], Y[10])}},
        {"self-touching along an edge", {P(X[2], Y[2]), P(X[12], Y[2]), P(X[12], Y[6]), P(X[6], Y[6]),
                                         P(X[6], Y[10]), P(X[12], Y[10]), P(X[12], Y[6]), P(X[2], Y[6])}},
        {"bow tie", {P(X[2], Y[2]), P(X[12], Y[12]), P(X[12], Y[2]), P(X[2], Y[12])}},
        {"ray-height spikes", {P(X[1], Y[0]), P(X[15], Y[0]), P(X[15], Y[8]), P(X[10], Y[4]), P(X[8], Y[8]),
                               P(X[6], Y[4]), P(X[1], Y[8])}},
        {"zero height", {P(X[2], Y[5]), P(X[12], Y[5]), P(X[7], Y[5])}},
        {"zero width", {P(X[6], Y[1]), P(X[6], Y[13]), P(X[6], Y[7])}},
        {"sliver", {P(X[1], Y[4]), P(X[19], Y[4] + 0.0005), P(X[19], Y[4] + 0.0004)}},
        {"thin band", {P(X[1], Y[4] - 0.002), P(X[19], Y[4] - 0.002), P(X[19], Y[4] + 0.002),
                       P(X[1], Y[4] + 0.002)}},
        {"covers the face", Rect(gc.face[0].x - 5, gc.face[0].y - 5, gc.face[2].x + 5, gc.face[2].y + 5)},
        {"two points", {P(X[1], Y[1]), P(X[9], Y[9])}},
    };
    // A convex corner a hair below and left of a sample, the sample outside
    // it and off both edges' feet: every test ray leaves the polygon next to
    // the corner, so every pass of the literal test is degenerate.
    for (double hair : {1e-9, 1e-7, 5e-7, 1e-6, 2e-6, 1e-5, 1e-4}) {
      const point v = P(X[12] - 0.45 * hair, Y[16] - hair);
      char hs[32];
      std::snprintf(hs, sizeof hs, "%g", hair);
      fixes.push_back({std::string("corner ") + hs + " from a sample",
                       {P(X[2], Y[2]), P(X[20], Y[2]), P(X[20], Y[12]), v, P(X[2], Y[20])}});
      // the other way round: the last degenerate crossing is then counted
      fixes.push_back({std::string("reversed corner ") + hs + " from a sample",
                       {P(X[2], Y[20]), v, P(X[20], Y[12]), P(X[20], Y[2]), P(X[2], Y[2])}});
    }
    // Edges whose distance to samples rounds to either side of the tolerance.
    for (int k = -3; k <= 3; ++k) {
      const double tk = t * (1 + k * 1e-13);
      // A notch whose walls and floor lie tk from the samples in it (columns
      // 6 to 9 from row 5 up): inside the box, outside the polygon.
      fixes.push_back({"notch at tolerance step " + std::to_string(k),
                       {P(X[2], Y[2]), P(X[14], Y[2]), P(X[14], Y[12]), P(X[9] + tk, Y[12]),
                        P(X[9] + tk, Y[5] - tk), P(X[6] - tk, Y[5] - tk), P(X[6] - tk, Y[12]),
                        P(X[2], Y[12])}});
      // A V notch at 45 degrees: on the binary grid the samples (k, k) of its
      // left wall's diagonal and (k, 20 - k) of its right one lie tk away.
      const double s2 = std::sqrt(2.0);
      fixes.push_back({"V notch at tolerance step " + std::to_string(k),
                       {P(X[0], Y[0]), P(X[20], Y[0]), P(X[20], Y[16]), P(X[16], Y[16] - tk * s2),
                        P(X[10], Y[10] - tk * s2), P(X[4], Y[16] - tk * s2), P(X[0], Y[16])}});
    }
    // the middle row of a polygon's box is where the first test ray is horizontal
    {
      const double ym = (Y[3] + Y[13]) / 2;
      fixes.push_back({"horizontal first ray",
                       {P(X[1], Y[3]), P(X[9], ym), P(X[17], Y[3]), P(X[17], Y[13]), P(X[9], ym + 1e-12),
                        P(X[1], Y[13])}});
    }
    for (const Fix& f : fixes) {
      const std::string name = std::string(gc.name) + ": " + f.name;
      // alone in group 1, alone in group 2, and over a group-1 shadow
      ScanBoth(grid, {f.ply}, {}, P(0, 0, 1), name + " (group 1)");
      ScanBoth(grid, {}, {f.ply}, P(0, 0, 1), name + " (group 2)");
      ScanBoth(grid, {Rect(X[0], Y[0], X[8], Y[8])}, {f.ply}, P(0, 0, 1), name + " (over group 1)");
      // raised by 2 and cast straight down a binary-fraction direction:
      // still exactly on the samples
      pntarr raised = f.ply;
      for (point& q : raised) q.z = 2;
      ScanBoth(grid, {raised}, {}, P(0.25, -0.5, 1), name + " (raised)");
      // the same shape as a face
      if (f.ply.size() >= 3) ClassifyBoth(f.ply, gc.nx, gc.ny, name + " (as face)");
    }
  }
}

// Faces whose outline runs along sample lines or a tolerance from them.
TEST(FastScanTest, FacesOnSampleLines) {
  const pntarr outer = Rect(0, 0, 32, 16);
  SampleGrid g = MakeGrid(outer, 32, 16);  // samples at k + 0.5
  struct Case {
    const char* name;
    pntarr face;
  } cases[] = {
      {"L with inner edges on samples", {P(0, 0), P(0, 16), P(16.5, 16), P(16.5, 8.5), P(32, 8.5), P(32, 0)}},
      {"L with inner edges a tolerance off",
       {P(0, 0), P(0, 16), P(16.501, 16), P(16.501, 8.499), P(32, 8.499), P(32, 0)}},
      {"notch one sample wide", {P(0, 0), P(0, 16), P(10.5, 16), P(10.5, 4.5), P(11.5, 4.5), P(11.5, 16),
                                 P(32, 16), P(32, 0)}},
  };
  for (const Case& c : cases) {
    SampleGrid lit = g, fast = g;
    ASSERT_TRUE(ClassifyGrid(lit, c.face));
    ASSERT_TRUE(ClassifyGridFast(fast, c.face));
    EXPECT_EQ(lit.PntsInSurface, fast.PntsInSurface) << c.name;
    EXPECT_EQ(FirstDifference(lit, fast), "") << c.name;
    EXPECT_GT(lit.PntsInSurface, 0) << c.name;
  }
}

TEST(FastScanTest, CountsAndFlagsFollowTheGroupRules) {
  const pntarr face = Rect(0, 0, 10, 10);
  SampleGrid g = MakeGrid(face, 10, 10);  // samples at k + 0.5
  ASSERT_TRUE(ClassifyGridFast(g, face));
  ASSERT_EQ(g.PntsInSurface, 100);
  ScanContext scan(2, false);
  // group 1 covers columns 0-4, twice; group 2 covers columns 3-9
  const PolygonList g1{Rect(0, 0, 5, 10), Rect(1, 1, 4, 4)};
  const PolygonList g2{Rect(3, 0, 10, 10)};
  const ShadeCounts c = ScanFast(scan, g, g1, g2, P(0, 0, 1));
  EXPECT_EQ(c.G1, 50);
  EXPECT_EQ(c.G2, 70);
  EXPECT_EQ(c.G12, 100);
  EXPECT_EQ(g.flag(0, 0), ShadedG1);
  EXPECT_EQ(g.flag(3, 5), ShadedG12);
  EXPECT_EQ(g.flag(7, 5), ShadedG2);
  // a second call starts from a reset grid
  const ShadeCounts c2 = ScanFast(scan, g, {}, {Rect(0, 0, 2, 10)}, P(0, 0, 1));
  EXPECT_EQ(c2.G1, 0);
  EXPECT_EQ(c2.G2, 20);
  EXPECT_EQ(c2.G12, 20);
  EXPECT_EQ(g.flag(7, 5), NotShaded);
  // a shadow cast from height 10 along S = (1, 0, 2) moves 5 units in -x
  const ShadeCounts c3 = ScanFast(scan, g, {Rect(5, 0, 10, 10, 10)}, {}, P(1, 0, 2));
  EXPECT_EQ(c3.G1, 50);
  EXPECT_EQ(g.flag(0, 0), ShadedG1);
  EXPECT_EQ(g.flag(5, 0), NotShaded);
}

TEST(FastScanTest, LargeGridUsesBothThreadsWithTheSameResult) {
  // big enough for the helper thread; shadows of many boxes
  const pntarr face = Rect(0, 0, 15118, 3780);
  SampleGrid grid = MakeGrid(face, 650, 400);
  ASSERT_TRUE(ClassifyGridFast(grid, face));
  Rng r(99);
  PolygonList g1, g2;
  for (int k = 0; k < 60; ++k)
    AddBox(k % 3 ? g1 : g2, r.U(-2000, 15000), r.U(-500, 3500), 0, r.U(100, 2000), r.U(100, 1500),
           r.U(100, 3000));
  for (int sun = 0; sun < 12; ++sun) {
    const point S = P(r.U(-1, 1), r.U(-1, 1), r.U(0.2, 2));
    ScanBoth(grid, g1, g2, S, "sun " + std::to_string(sun));
  }
  // The second thread takes its part: every scan is shared out with it, and
  // it takes part at least once (on a busy machine the caller may finish a
  // job before the helper wakes, so scan until it has, within a bound).
  ScanContext two(2, false), one(1, false);
  SampleGrid both = grid, alone = grid;
  const point S = P(0.3, -0.4, 0.8);
  const ShadeCounts c1 = ScanFast(one, alone, g1, g2, S);
  int scans = 0;
  ShadeCounts c2;
  while (two.helperUse().helped == 0 && scans < 2000) {
    c2 = ScanFast(two, both, g1, g2, S);
    ++scans;
  }
  EXPECT_EQ(two.helperUse().shared, static_cast<unsigned long>(scans));
  EXPECT_GT(two.helperUse().helped, 0u) << "the helper never took part in " << scans << " scans";
  EXPECT_EQ(one.helperUse().shared, 0u);
  EXPECT_EQ(c2.G1, c1.G1);
  EXPECT_EQ(c2.G2, c1.G2);
  EXPECT_EQ(c2.G12, c1.G12);
  EXPECT_GT(c1.G12, 0);
  EXPECT_TRUE(both.ShadeFlags == alone.ShadeFlags);
}

TEST(FastScanTest, NoAllocationAfterTheFirstScan) {
  const pntarr face = Rect(0, 0, 15118, 3780);
  SampleGrid grid = MakeGrid(face, 650, 400);
  ASSERT_TRUE(ClassifyGridFast(grid, face));
  Rng r(5);
  PolygonList g1, g2;
  for (int k = 0; k < 40; ++k)
    AddBox(k % 4 ? g1 : g2, r.U(-2000, 15000), r.U(-500, 3500), 0, r.U(100, 2000), r.U(100, 1500),
           r.U(100, 3000));
  // a corner a hair from a sample sends some rows to PntInPly
  g1.push_back({P(100, 100), P(5000, 100), P(5000, 2000),
                P(grid.Xflagpos[100] - 4.5e-10, grid.Yflagpos[60] - 1e-9), P(100, 3000)});
  for (int threads : {1, 2}) {
    ScanContext context(threads, false);
    for (int sun = 0; sun < 6; ++sun) {
      const point S = P(r.U(-1, 1), r.U(-1, 1), r.U(0.2, 2));
      ScanFast(context, grid, g1, g2, S);  // may size the buffers
      const long before = g_allocations.load();
      const ShadeCounts c = ScanFast(context, grid, g1, g2, S);
      EXPECT_EQ(g_allocations.load(), before) << threads << " thread(s), sun " << sun;
      EXPECT_GT(c.G12, 0) << threads << " thread(s), sun " << sun;
    }
  }
}

}  // namespace
}  // namespace umbra
