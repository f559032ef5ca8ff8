// The vertical sky component against values found without the library:
// closed forms, and an independent quadrature that slices the sky by
// azimuth and integrates each slice's visible altitudes numerically.
#include "assess/vsc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace umbra::assess {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kTol = 0.05;  // VSC points: the method's promise

double Horizontal() { return 7.0 * kPi / 9.0; }

// int_a^b (1 + 2 sin t) cos^2 t / 3 dt by the midpoint rule, steps enough
// for 1e-9 on a smooth integrand.
double SliceIntegral(double a, double b) {
  if (b <= a) return 0;
  const int steps = 400;
  const double h = (b - a) / steps;
  double s = 0;
  for (int i = 0; i < steps; ++i) {
    const double t = a + (i + 0.5) * h;
    s += (1 + 2 * std::sin(t)) * std::cos(t) * std::cos(t) / 3;
  }
  return s * h;
}

// VSC of a vertical window facing +x at the origin, obstructed by convex
// polygons, by slicing: for each azimuth (midpoint rule) the altitudes each
// polygon hides are found from its cut with the vertical half-plane, united,
// and the rest of [0, 90 deg] integrated numerically.
double QuadratureVsc(const std::vector<pntarr>& polygons, int slices = 6000) {
  double total = 0;
  const double h = kPi / slices;
  for (int i = 0; i < slices; ++i) {
    const double phi = -kPi / 2 + (i + 0.5) * h;
    const double c = std::cos(phi), s = std::sin(phi);
    std::vector<std::pair<double, double>> hidden;
    for (const pntarr& p : polygons) {
      std::vector<std::pair<double, double>> cut;  // (r, z) where edges cross the slicing plane
      for (std::size_t k = 0; k < p.size(); ++k) {
        const point& a = p[k];
        const point& b = p[(k + 1) % p.size()];
        const double da = -s * a.x + c * a.y, db = -s * b.x + c * b.y;
        if ((da > 0) == (db > 0)) continue;
        const double t = da / (da - db);
        const double x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y), z = a.z + t * (b.z - a.z);
        cut.emplace_back(c * x + s * y, z);
      }
      if (cut.size() != 2) continue;
      auto [r1, z1] = cut[0];
      auto [r2, z2] = cut[1];
      if (r1 < 0 && r2 < 0) continue;
      if (r1 < 0 || r2 < 0) {  // cut the segment where it passes over the point
        const double t = r1 / (r1 - r2);
        const double z0 = z1 + t * (z2 - z1);
        if (r1 < 0) r1 = 0, z1 = z0;
        else r2 = 0, z2 = z0;
      }
      double lo = std::atan2(z1, r1), hi = std::atan2(z2, r2);
      if (lo > hi) std::swap(lo, hi);
      lo = std::max(lo, 0.0);
      hi = std::min(hi, kPi / 2);
      if (hi > lo) hidden.emplace_back(lo, hi);
    }
    std::sort(hidden.begin(), hidden.end());
    double seen = 0, from = 0;
    for (auto [lo, hi] : hidden) {
      if (lo > from) seen += SliceIntegral(from, lo);
      from = std::max(from, hi);
    }
    seen += SliceIntegral(from, kPi / 2);
    total += seen * c * h;
  }
  return 100 * total / Horizontal();
}

// An axis-aligned box as its six faces.
std::vector<pntarr> Box(point lo, point hi) {
  const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  return {{{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
          {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
          {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}};
}

// A wall parallel to the window at distance 10, its top seen at alpha above
// the horizon, long enough to stand for an endless one.
pntarr Wall(double alpha_deg, double halfLength = 1e5) {
  const double top = 10 * std::tan(alpha_deg * kDeg);
  return {{10, -halfLength, -50}, {10, halfLength, -50}, {10, halfLength, top}, {10, -halfLength, top}};
}

const point kOrigin{0, 0, 0};
const point kEast{1, 0, 0};

TEST(Vsc, UnobstructedWindows) {
  const double vertical = 100 * (kPi / 6 + 4.0 / 9) / (7 * kPi / 9);
  EXPECT_NEAR(vertical, 39.6, 0.05);  // the guide's figure
  for (double az : {0.0, 30.0, 90.0, 200.0, 333.0}) {
    const point n{std::cos(az * kDeg), std::sin(az * kDeg), 0};
    EXPECT_NEAR(UnobstructedSkyComponent(n), vertical, 1e-9) << " azimuth " << az;
    EXPECT_NEAR(VerticalSkyComponent({5, -3, 2}, n, std::vector<pntarr>{}), vertical, 1e-9) << " azimuth " << az;
  }
  EXPECT_NEAR(UnobstructedSkyComponent({0, 0, 1}), 100, 1e-9);
  EXPECT_EQ(UnobstructedSkyComponent({0, 0, -1}), 0);
  // Tilted windows: a plain midpoint rule over the upper hemisphere.
  for (double tilt : {-60.0, -20.0, 10.0, 45.0, 80.0}) {  // elevation of the normal
    const point n{std::cos(tilt * kDeg), 0, std::sin(tilt * kDeg)};
    const int N = 800;
    double sum = 0;
    for (int i = 0; i < N; ++i) {
      const double t = (i + 0.5) * (kPi / 2) / N;
      for (int j = 0; j < 2 * N; ++j) {
        const double p = (j + 0.5) * kPi / N;
        const point w{std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), std::sin(t)};
        const double cosine = n.x * w.x + n.y * w.y + n.z * w.z;
        if (cosine > 0) sum += cosine * (1 + 2 * w.z) / 3 * std::cos(t);
      }
    }
    const double expected = 100 * sum * (kPi / 2 / N) * (kPi / N) / Horizontal();
    EXPECT_NEAR(UnobstructedSkyComponent(n), expected, 0.01) << " tilt " << tilt;
  }
}

TEST(Vsc, EndlessWallTable) {
  for (int alpha = 0; alpha <= 60; alpha += 5) {
    const std::vector<pntarr> wall{Wall(alpha)};
    const double expected = QuadratureVsc(wall);
    EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, wall), expected, kTol) << " alpha " << alpha;
  }
  // The guide's screening figure: 27 % is an endless obstruction at about 25 deg.
  EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, std::vector<pntarr>{Wall(25)}), 27, 0.5);
}

TEST(Vsc, WallRaisedFrom20To30Degrees) {
  const double before = VerticalSkyComponent(kOrigin, kEast, std::vector<pntarr>{Wall(20)});
  const double after = VerticalSkyComponent(kOrigin, kEast, std::vector<pntarr>{Wall(30)});
  EXPECT_NEAR(before, QuadratureVsc({Wall(20)}), kTol);
  EXPECT_NEAR(after, QuadratureVsc({Wall(30)}), kTol);
  EXPECT_NEAR(before, 30.2, 0.05);
  EXPECT_NEAR(after, 24.4, 0.05);
  EXPECT_NEAR(after / before, 0.81, 0.005);
  EXPECT_LT(after, 27);            // below the threshold ...
  EXPECT_GE(after / before, 0.8);  // ... but not a noticeable loss by the ratio
}

TEST(Vsc, UniformHorizon) {
  // A courtyard of 720 walls round the point, tops at alpha: the visible sky
  // is every azimuth above alpha, int_alpha^90 of the integrand, twice over
  // the window's cosine (int cos phi over the front half = 2).
  for (double alpha : {5.0, 15.0, 30.0, 45.0}) {
    const int N = 720;
    const double R = 50, top = R * std::tan(alpha * kDeg);
    std::vector<pntarr> walls;
    for (int i = 0; i < N; ++i) {
      const double a = 2 * kPi * i / N, b = 2 * kPi * (i + 1) / N;
      walls.push_back({{R * std::cos(a), R * std::sin(a), -10},
                       {R * std::cos(b), R * std::sin(b), -10},
                       {R * std::cos(b), R * std::sin(b), top},
                       {R * std::cos(a), R * std::sin(a), top}});
    }
    const double t = alpha * kDeg;
    const auto F = [](double x) { return x / 2 + std::sin(2 * x) / 4 - 2.0 / 3 * std::pow(std::cos(x), 3); };
    const double expected = 100 * 2 * (F(kPi / 2) - F(t)) / 3 / Horizontal();
    EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, walls), expected, kTol) << " alpha " << alpha;
  }
}

TEST(Vsc, SmallBoxFarAwayIsAPointSource) {
  // A 1 m cube 200 m away: the loss is its solid angle times the weighted
  // cosine in its direction.
  struct Case {
    double altitude_deg, azimuth_deg;
  };
  for (const Case& c : {Case{10, 0}, Case{30, 40}, Case{60, -70}}) {
    const double t = c.altitude_deg * kDeg, p = c.azimuth_deg * kDeg;
    const point d{std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), std::sin(t)};
    const double D = 200;
    const point centre{D * d.x, D * d.y, D * d.z};
    const auto box = Box({centre.x - 0.5, centre.y - 0.5, centre.z - 0.5}, {centre.x + 0.5, centre.y + 0.5, centre.z + 0.5});
    const double solidAngle = (std::abs(d.x) + std::abs(d.y) + std::abs(d.z)) / (D * D);
    const double expectedLoss = 100 * solidAngle * d.x * (1 + 2 * d.z) / 3 / Horizontal();
    const double loss = UnobstructedSkyComponent(kEast) - VerticalSkyComponent(kOrigin, kEast, box);
    EXPECT_NEAR(loss, expectedLoss, 0.01 * expectedLoss) << " altitude " << c.altitude_deg;
  }
}

TEST(Vsc, OverlappingPiecesCountOnce) {
  const pntarr whole{{8, -6, -2}, {8, 9, -2}, {12, 9, 14}, {12, -6, 14}};  // a leaning plane
  const double once = VerticalSkyComponent(kOrigin, kEast, std::vector<pntarr>{whole});
  // The same plane in overlapping strips, some repeated, some reversed.
  std::vector<pntarr> pieces;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> over(0.0, 3.0);
  for (double y = -6; y < 9; y += 1.5) {
    const double y0 = std::max(-6.0, y - over(rng)), y1 = std::min(9.0, y + 1.5 + over(rng));
    pntarr strip{{8, y0, -2}, {8, y1, -2}, {12, y1, 14}, {12, y0, 14}};
    pieces.push_back(strip);
    std::reverse(strip.begin(), strip.end());
    pieces.push_back(strip);
  }
  pieces.push_back(whole);
  EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, pieces), once, 1e-6);
  EXPECT_NEAR(once, QuadratureVsc({whole}), kTol);
  EXPECT_LT(once, UnobstructedSkyComponent(kEast) - 5);
}

TEST(Vsc, WindowPlaneCutsAndHides) {
  const auto front = Box({4, -3, -1}, {9, 5, 6});
  const double seen = VerticalSkyComponent(kOrigin, kEast, front);
  EXPECT_LT(seen, UnobstructedSkyComponent(kEast) - 1);
  // Behind the window's plane: nothing changes.
  auto scene = front;
  for (const pntarr& p : Box({-30, -40, -5}, {-0.5, 40, 60})) scene.push_back(p);
  EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, scene), seen, 1e-9);
  // Across it: only the part in front counts.
  const auto across = Box({-20, 2, -1}, {6, 9, 8});
  const auto frontPart = Box({0, 2, -1}, {6, 9, 8});
  const double cut = VerticalSkyComponent(kOrigin, kEast, across);
  EXPECT_NEAR(cut, VerticalSkyComponent(kOrigin, kEast, frontPart), 1e-6);
  EXPECT_NEAR(cut, QuadratureVsc(across), kTol);
  // The window's own wall, through the point, hides nothing.
  const std::vector<pntarr> ownWall{{{0, -5, -3}, {0, 5, -3}, {0, 5, 3}, {0, -5, 3}}};
  EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, ownWall), UnobstructedSkyComponent(kEast), 1e-9);
  // The same far from the origin, the point rounded off the wall's plane.
  const point far{512345.678, 5712345.678, 40.3};
  const std::vector<pntarr> farWall{{{far.x + 1e-4, far.y - 5, far.z - 3}, {far.x + 1e-4, far.y + 5, far.z - 3},
                                     {far.x + 1e-4, far.y + 5, far.z + 3}, {far.x + 1e-4, far.y - 5, far.z + 3}}};
  EXPECT_NEAR(VerticalSkyComponent(far, kEast, farWall), UnobstructedSkyComponent(kEast), 1e-9);
  // Below the horizon: the ground is not sky.
  EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, Box({1, -50, -20}, {40, 50, -0.1})), UnobstructedSkyComponent(kEast),
              1e-9);
}

TEST(Vsc, RandomScenesAgainstQuadrature) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> pos(-25, 25), size(1, 12), height(-5, 25);
  for (int scene = 0; scene < 4; ++scene) {
    std::vector<pntarr> polygons;
    for (int b = 0; b < 5; ++b) {
      const double x = pos(rng), y = pos(rng), z = height(rng);
      for (const pntarr& p : Box({x, y, z - size(rng)}, {x + size(rng), y + size(rng), z + size(rng)})) polygons.push_back(p);
    }
    const double exact = VerticalSkyComponent(kOrigin, kEast, polygons);
    EXPECT_NEAR(exact, QuadratureVsc(polygons), kTol) << " in scene " << scene;
    // The context's culling changes nothing.
    PolygonList list;
    for (const pntarr& p : polygons) list.push_back(p);
    const PolygonList* groups[] = {&list};
    EXPECT_NEAR(SkyContext(groups).Vsc(kOrigin, kEast), exact, 1e-12) << " in scene " << scene;
  }
}

TEST(Vsc, HiddenBlocksAreLeftOutAndChangeNothing) {
  // rows of blocks across the street, the nearest row tall: most of the far
  // ones are hidden behind it, some show above it or between its blocks
  std::vector<pntarr> polygons;
  for (int row = 0; row < 6; ++row) {
    for (int col = -6; col <= 6; ++col) {
      const double x = 15 + 25.0 * row, y = 20.0 * col, h = row == 0 ? 25 : 6 + 9 * ((row + col + 12) % 4);
      for (const pntarr& p : Box({x, y, -1}, {x + 8, y + 14, h})) polygons.push_back(p);
    }
  }
  const double exact = VerticalSkyComponent(kOrigin, kEast, polygons);
  const std::size_t united = LastVscPolygonsUnited();
  EXPECT_LT(united, polygons.size() / 3);
  EXPECT_GT(united, 13u);  // more than the near row's walls
  EXPECT_NEAR(exact, QuadratureVsc(polygons), kTol);
  // the same blocks with the near row last in the list: the same value
  std::vector<pntarr> reordered(polygons.rbegin(), polygons.rend());
  EXPECT_NEAR(VerticalSkyComponent(kOrigin, kEast, reordered), exact, 1e-9);
}


// The sky view factor of a horizontal point at the origin facing up, by the
// same slicing as QuadratureVsc over every azimuth, each slice's visible
// altitudes weighted by sin t cos t (cosine to the zenith times the solid
// angle's cos t), whose integral is (sin^2 b - sin^2 a) / 2.
double QuadratureSkyViewUp(const std::vector<pntarr>& polygons, int slices = 7200) {
  double total = 0;
  const double h = 2 * kPi / slices;
  for (int i = 0; i < slices; ++i) {
    const double phi = -kPi + (i + 0.5) * h;
    const double c = std::cos(phi), s = std::sin(phi);
    std::vector<std::pair<double, double>> hidden;
    for (const pntarr& p : polygons) {
      std::vector<std::pair<double, double>> cut;
      for (std::size_t k = 0; k < p.size(); ++k) {
        const point& a = p[k];
        const point& b = p[(k + 1) % p.size()];
        const double da = -s * a.x + c * a.y, db = -s * b.x + c * b.y;
        if ((da > 0) == (db > 0)) continue;
        const double t = da / (da - db);
        cut.emplace_back(c * (a.x + t * (b.x - a.x)) + s * (a.y + t * (b.y - a.y)), a.z + t * (b.z - a.z));
      }
      if (cut.size() != 2) continue;
      auto [r1, z1] = cut[0];
      auto [r2, z2] = cut[1];
      if (r1 < 0 && r2 < 0) continue;
      if (r1 < 0 || r2 < 0) {
        const double t = r1 / (r1 - r2);
        const double z0 = z1 + t * (z2 - z1);
        if (r1 < 0) r1 = 0, z1 = z0;
        else r2 = 0, z2 = z0;
      }
      double lo = std::atan2(z1, r1), hi = std::atan2(z2, r2);
      if (lo > hi) std::swap(lo, hi);
      lo = std::max(lo, 0.0);
      hi = std::min(hi, kPi / 2);
      if (hi > lo) hidden.emplace_back(lo, hi);
    }
    std::sort(hidden.begin(), hidden.end());
    const auto slice = [](double a, double b) { return b > a ? (std::pow(std::sin(b), 2) - std::pow(std::sin(a), 2)) / 2 : 0; };
    double seen = 0, from = 0;
    for (auto [lo, hi] : hidden) {
      seen += slice(from, lo);
      from = std::max(from, hi);
    }
    seen += slice(from, kPi / 2);
    total += seen * h;
  }
  return 100 * total / kPi;
}

TEST(SkyView, UnobstructedPlanes) {
  const point up{0, 0, 1};
  EXPECT_NEAR(UnobstructedSkyView(up), 100, 1e-9);
  EXPECT_NEAR(SkyViewFactor({3, 4, 5}, up, std::vector<pntarr>{}), 100, 1e-9);
  EXPECT_NEAR(UnobstructedSkyView(kEast), 50, 1e-9);
  EXPECT_NEAR(UnobstructedSkyView({0.6, -0.8, 0}), 50, 1e-9);
  EXPECT_EQ(UnobstructedSkyView({0, 0, -1}), 0);
  // tilted up by e: the sky above the horizon is (1 + sin e) / 2 of its view
  for (double e : {10.0, 45.0, 80.0}) {
    const point n{std::cos(e * kDeg), 0, std::sin(e * kDeg)};
    EXPECT_NEAR(UnobstructedSkyView(n), 100 * (1 + std::sin(e * kDeg)) / 2, 1e-9) << " elevation " << e;
  }
}

TEST(SkyView, EndlessWallsByHand) {
  // Long walls seen at alpha, parallel to the y axis: in cross-section the
  // view factor of the sky is (sin of the angle from the normal) / 2 summed
  // over its ends. A horizontal point with one wall: (1 + cos alpha) / 2;
  // between two (a street): cos alpha; a vertical face with one in front:
  // (1 - sin alpha) / 2.
  const point up{0, 0, 1};
  for (double alpha : {0.0, 10.0, 25.0, 40.0, 60.0}) {
    const double a = alpha * kDeg;
    const pntarr east = Wall(alpha), west = {{-10, -1e5, -50}, {-10, 1e5, -50}, {-10, 1e5, 10 * std::tan(a)}, {-10, -1e5, 10 * std::tan(a)}};
    EXPECT_NEAR(SkyViewFactor(kOrigin, up, std::vector<pntarr>{east}), 100 * (1 + std::cos(a)) / 2, kTol) << alpha;
    EXPECT_NEAR(SkyViewFactor(kOrigin, up, std::vector<pntarr>{east, west}), 100 * std::cos(a), kTol) << alpha;
    EXPECT_NEAR(SkyViewFactor(kOrigin, kEast, std::vector<pntarr>{east}), 100 * (1 - std::sin(a)) / 2, kTol) << alpha;
  }
}

TEST(SkyView, CircularCourtyard) {
  // every azimuth hidden up to alpha: 1 - sin^2 alpha = cos^2 alpha
  for (double alpha : {5.0, 30.0, 60.0}) {
    const int N = 720;
    const double R = 40, top = R * std::tan(alpha * kDeg);
    std::vector<pntarr> walls;
    for (int i = 0; i < N; ++i) {
      const double a = 2 * kPi * i / N, b = 2 * kPi * (i + 1) / N;
      walls.push_back({{R * std::cos(a), R * std::sin(a), -1}, {R * std::cos(b), R * std::sin(b), -1},
                       {R * std::cos(b), R * std::sin(b), top}, {R * std::cos(a), R * std::sin(a), top}});
    }
    // the polygon's chords sit inside the circle: compare with the slices too
    EXPECT_NEAR(SkyViewFactor(kOrigin, {0, 0, 1}, walls), 100 * std::pow(std::cos(alpha * kDeg), 2), 0.1) << alpha;
    EXPECT_NEAR(SkyViewFactor(kOrigin, {0, 0, 1}, walls), QuadratureSkyViewUp(walls), kTol) << alpha;
  }
}

TEST(SkyView, RandomScenesAgainstQuadrature) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> pos(-25, 25), size(1, 12), height(-5, 25);
  for (int scene = 0; scene < 4; ++scene) {
    std::vector<pntarr> polygons;
    for (int b = 0; b < 6; ++b) {
      const double x = pos(rng), y = pos(rng), z = height(rng);
      for (const pntarr& p : Box({x, y, z - size(rng)}, {x + size(rng), y + size(rng), z + size(rng)})) polygons.push_back(p);
    }
    EXPECT_NEAR(SkyViewFactor(kOrigin, {0, 0, 1}, polygons), QuadratureSkyViewUp(polygons), kTol) << " in scene " << scene;
  }
}

TEST(SkyContext, IndexedAndCulledAgreeWithUnculledOnRandomScenes) {
  // random towns of boxes, with a few leaning plates and one ground plate
  // spanning everything; random points among them, facing any way
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int scene = 0; scene < 6; ++scene) {
    PolygonList list;
    const double extent = 60 + 200 * unit(rng);
    for (int b = 0; b < 120; ++b) {
      const double x = extent * unit(rng), y = extent * unit(rng), w = 2 + 12 * unit(rng), d = 2 + 12 * unit(rng);
      for (const pntarr& p : Box({x, y, -1}, {x + w, y + d, 3 + 30 * unit(rng)})) list.push_back(p);
    }
    for (int k = 0; k < 5; ++k) {
      const double x = extent * unit(rng), y = extent * unit(rng);
      list.push_back(pntarr{{x, y, 0}, {x + 9, y + 2, 4}, {x + 7, y + 11, 25}, {x - 2, y + 6, 12}});
    }
    list.push_back(pntarr{{-10, -10, -0.5}, {extent + 10, -10, -0.5}, {extent + 10, extent + 10, -0.5}, {-10, extent + 10, -0.5}});
    const PolygonList* groups[] = {&list};
    const SkyContext context(groups);
    for (int q = 0; q < 8; ++q) {
      const point ref{extent * unit(rng), extent * unit(rng), 1 + 20 * unit(rng)};
      const double az = 2 * kPi * unit(rng), el = q % 4 == 0 ? kPi / 2 : (unit(rng) - 0.3) * kPi / 2;
      const point n{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
      for (SkyMeasure m : {SkyMeasure::Vsc, SkyMeasure::SkyView}) {
        const double indexed = context.At(m, ref, n);
        const double plain = SkyMeasureAt(m, ref, n, groups);
        const double all = context.Unculled(m, ref, n);
        EXPECT_NEAR(indexed, all, 1e-9) << " in scene " << scene << ", point " << q;
        EXPECT_NEAR(plain, all, 1e-9) << " in scene " << scene << ", point " << q;
      }
    }
  }
}

TEST(SkyContext, AWindowsCostFollowsWhatItSees) {
  // the same street front in a town of 10 x 10 blocks and in one of 40 x 40:
  // the far blocks hide behind the near ones and cost no candidate
  const auto town = [](int side) {
    PolygonList list;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j)
        for (const pntarr& p : Box({20.0 * i, 25.0 * j, 0}, {20.0 * i + 10, 25.0 * j + 8, 12 + 3.0 * ((i + j) % 4)}))
          list.push_back(p);
    return list;
  };
  const point south{0, -1, 0};
  std::size_t candidates[2], polygons[2];
  int k = 0;
  for (int side : {10, 40}) {
    const PolygonList list = town(side);
    const PolygonList* groups[] = {&list};
    // just off the south wall of the sixth block of the middle row
    const point at{105, 25.0 * (side / 2) - 1e-3, 4};
    const SkyContext context(groups);
    const double v = context.At(SkyMeasure::Vsc, at, south);
    candidates[k] = SkyContext::LastCandidates();
    polygons[k] = list.size();
    EXPECT_NEAR(v, context.Unculled(SkyMeasure::Vsc, at, south), 1e-9) << side;
    ++k;
  }
  // seen: 117 of 600 and 282 of 9,600 polygons
  EXPECT_GT(candidates[0], 0u);
  EXPECT_LT(candidates[1], polygons[1] / 10) << candidates[0] << " of " << polygons[0];
}

}  // namespace
}  // namespace umbra::assess
