// The vertical sky component, exactly: see vsc.h for the method and its bound.
#include "assess/vsc.h"

#include <clipper.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace umbra::assess {
namespace {

constexpr double kPi = std::numbers::pi;
// The unobstructed horizontal plane's illuminance from the whole sky, in L_z.
constexpr double kHorizontal = 7.0 * kPi / 9.0;
// Projected coordinates in [-1, 1] to Clipper's integers: 2^29 stays inside
// its fast range (below 2^30), so no 128-bit products are needed.
constexpr double kScale = 536870912.0;

point Sub(const point& a, const point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
point Add(const point& a, const point& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
point Mul(const point& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const point& a, const point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
point Cross(const point& a, const point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(const point& a) { return std::sqrt(Dot(a, a)); }
point Unit(const point& a) { return Mul(a, 1.0 / Norm(a)); }

// What the integrand's two moments need from the boundary of a region,
// summed over its oriented rings.
struct Moments {
  double area = 0;     // solid angle, sr
  point first;         // int w dw = (1/2) sum theta_e m_e
  point edgeZ;         // sum m_e int_e (z.w) ds
  void add(const Moments& o) {
    area += o.area;
    first = Add(first, o.first);
    edgeZ = Add(edgeZ, o.edgeZ);
  }
  // int (n.w)(1 + 2 z.w)/3 dw, with int (z.w) w dw = (z area + edgeZ) / 3.
  double Weighted(const point& n) const {
    const double second = (n.z * area + Dot(n, edgeZ)) / 3.0;
    return (Dot(n, first) + 2.0 * second) / 3.0;
  }
};

// Solid angle of the spherical triangle a, b, c (unit vectors), signed:
// positive when a, b, c run counter-clockwise seen from outside the sphere.
double TriangleSolidAngle(const point& a, const point& b, const point& c) {
  const double num = Dot(a, Cross(b, c));
  const double den = 1.0 + Dot(a, b) + Dot(b, c) + Dot(c, a);
  return 2.0 * std::atan2(num, den);
}

// The moments of a ring of unit directions joined by great-circle arcs
// shorter than a half circle, counter-clockwise seen from outside the sphere
// (the region on the left); a clockwise ring (a hole) counts negative.
// The solid angle is summed over triangles from apex to each edge, so apex
// must not be opposite to any vertex (a ring within a cube face's pyramid
// may use its first vertex).
void RingMoments(const std::vector<point>& d, const point& apex, Moments& m) {
  const std::size_t k = d.size();
  if (k < 3) return;
  for (std::size_t i = 0; i < k; ++i) {
    const point& a = d[i];
    const point& b = d[(i + 1) % k];
    m.area += TriangleSolidAngle(apex, a, b);
    const point c = Cross(a, b);
    const double s = Norm(c);  // sin of the arc
    if (s == 0.0) continue;    // a repeated vertex: no arc
    const double cosArc = Dot(a, b);
    const double arc = std::atan2(s, cosArc);
    const point normal = Mul(c, 1.0 / s);  // the edge plane's normal, towards the region
    m.first = Add(m.first, Mul(normal, 0.5 * arc));
    // int_0^arc z.(a cos t + w sin t) dt, w the unit tangent at a towards b
    const double alongZ = a.z * s + (b.z - a.z * cosArc) * (s / (1.0 + cosArc));
    m.edgeZ = Add(m.edgeZ, Mul(normal, alongZ));
  }
}

// Sutherland-Hodgman against the plane through the origin with normal a:
// keeps a.q >= 0.
void ClipHalf(const std::vector<point>& in, const point& a, std::vector<point>& out) {
  out.clear();
  const std::size_t k = in.size();
  for (std::size_t i = 0; i < k; ++i) {
    const point& p = in[i];
    const point& q = in[(i + 1) % k];
    const double dp = Dot(a, p), dq = Dot(a, q);
    if (dp >= 0) out.push_back(p);
    if ((dp >= 0) != (dq >= 0)) {
      const double t = dp / (dp - dq);
      out.push_back(Add(p, Mul(Sub(q, p), t)));
    }
  }
}

// A cube face around the point: its axis and the two directions of its
// projected coordinates, with e1 x e2 = axis so that counter-clockwise in
// (u, v) is counter-clockwise seen from outside the sphere.
struct CubeFace {
  point axis, e1, e2;
};
std::array<CubeFace, 6> MakeCube() {
  const point e[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::array<CubeFace, 6> faces;
  for (int k = 0; k < 3; ++k) {
    faces[static_cast<std::size_t>(2 * k)] = {e[k], e[(k + 1) % 3], e[(k + 2) % 3]};
    faces[static_cast<std::size_t>(2 * k + 1)] = {Mul(e[k], -1), e[(k + 2) % 3], e[(k + 1) % 3]};
  }
  return faces;
}
const std::array<CubeFace, 6> kCube = MakeCube();

// The obstructed part of the lune in front of the window and above the
// horizon, with each polygon already relative to the point.
class Obstructed {
 public:
  Obstructed(const point& n, double tol) : n_(n), tol_(tol) {}

  void Add(PolygonView polygon, const point& ref) {
    if (polygon.size() < 3) return;
    a_.clear();
    double front = -1, up = -1;
    point newell{};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const point q = Sub(polygon[i], ref);
      a_.push_back(q);
      front = std::max(front, Dot(n_, q));
      up = std::max(up, q.z);
    }
    if (front <= tol_ || up <= 0) return;  // behind or in the window's plane, or below the horizon
    for (std::size_t i = 0; i < a_.size(); ++i) newell = umbra::assess::Add(newell, Cross(a_[i], a_[(i + 1) % a_.size()]));
    const double twiceArea = Norm(newell);
    if (twiceArea == 0.0) return;
    if (std::abs(Dot(newell, a_[0])) / twiceArea <= tol_) return;  // seen edge-on
    ClipHalf(a_, n_, b_);
    ClipHalf(b_, point{0, 0, 1}, a_);
    if (a_.size() < 3) return;
    for (std::size_t f = 0; f < kCube.size(); ++f) {
      const CubeFace& c = kCube[f];
      ClipHalf(a_, Sub(c.axis, c.e1), b_);
      ClipHalf(b_, umbra::assess::Add(c.axis, c.e1), d_);
      ClipHalf(d_, Sub(c.axis, c.e2), b_);
      ClipHalf(b_, umbra::assess::Add(c.axis, c.e2), d_);
      if (d_.size() < 3) continue;
      ClipperLib::Path path;
      path.reserve(d_.size());
      for (const point& q : d_) {
        const double w = Dot(c.axis, q);
        if (!(w > 0)) continue;  // only the point itself, which no kept polygon holds
        const double u = std::clamp(Dot(c.e1, q) / w, -1.0, 1.0);
        const double v = std::clamp(Dot(c.e2, q) / w, -1.0, 1.0);
        path.emplace_back(std::llround(u * kScale), std::llround(v * kScale));
      }
      if (path.size() < 3) continue;
      if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
      paths_[f].push_back(std::move(path));
    }
  }

  // The united obstructions' moments.
  Moments Unite() {
    Moments total;
    std::vector<point> ring;
    for (std::size_t f = 0; f < kCube.size(); ++f) {
      if (paths_[f].empty()) continue;
      const CubeFace& c = kCube[f];
      ClipperLib::Paths united;
      ClipperLib::Clipper clipper;
      clipper.AddPaths(paths_[f], ClipperLib::ptSubject, true);
      clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
      for (const ClipperLib::Path& path : united) {
        ring.clear();
        for (const ClipperLib::IntPoint& ip : path) {
          const double u = static_cast<double>(ip.X) / kScale, v = static_cast<double>(ip.Y) / kScale;
          ring.push_back(Unit(umbra::assess::Add(c.axis, umbra::assess::Add(Mul(c.e1, u), Mul(c.e2, v)))));
        }
        RingMoments(ring, ring[0], total);  // holes come clockwise and count negative
      }
    }
    return total;
  }

 private:
  point n_;
  double tol_;
  std::vector<point> a_, b_, d_;
  std::array<ClipperLib::Paths, 6> paths_;
};

// int (n.w)(1 + 2 z.w)/3 dw over the lune in front of the window and above the horizon.
double UnobstructedIntegral(const point& n) {
  const point z{0, 0, 1};
  const point side = Cross(z, n);
  Moments m;
  if (Norm(side) < 1e-12) {
    if (n.z < 0) return 0.0;  // facing straight down: no sky
    RingMoments({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, point{0, 0, 1}, m);
    return m.Weighted(n);
  }
  // Along the horizon from -e through the front to e, then over the top of
  // the window's great circle back: each arc a quarter circle.
  const point e = Unit(side);
  const point front = Unit(point{n.x, n.y, 0});
  const point top = Unit(Sub(z, Mul(n, n.z)));
  RingMoments({Mul(e, -1), front, e, top}, Unit(Add(front, top)), m);
  return m.Weighted(n);
}

thread_local std::size_t tLastCandidates = 0;
thread_local std::size_t tLastKept = 0;

// What walls standing from below the point's horizon hide for certain: per
// bin of azimuth round the point, the tangent of the altitude up to which
// every direction of the bin, from the horizon up, meets such a wall. A
// polygon whose every direction lies in bins hidden higher than it reaches
// changes nothing and is left out; the walls are taken nearest first, so
// that a city's far blocks behind the near ones cost a few comparisons.
class HorizonProfile {
 public:
  explicit HorizonProfile(const point& ref) : ref_(ref), hidden_(kBins, -HUGE_VAL) {}

  // Whether the polygon lies wholly behind the walls seen so far.
  bool Hides(PolygonView p) const {
    double lo = 0, hi = 0, first = 0, reach = 0;
    if (!Span(p, lo, hi, first, reach)) return false;
    double zmax = -HUGE_VAL;
    for (const point& q : p) zmax = std::max(zmax, q.z - ref_.z);
    const double tanTop = zmax / reach;  // no point of it is nearer than reach across
    const int a = Bin(first + lo), b = Bin(first + hi);
    for (int i = a;; i = (i + 1) % kBins) {
      if (!(hidden_[static_cast<std::size_t>(i)] >= tanTop)) return false;
      if (i == b) break;
    }
    return true;
  }

  // Adds a vertical rectangle standing from at or below the horizon (a
  // wall of a box): at each azimuth it hides from the horizon up to its top
  // seen from its farthest end. Other polygons add nothing.
  void AddWall(PolygonView p) {
    if (p.size() != 4) return;
    double zmin = HUGE_VAL, zmax = -HUGE_VAL;
    for (const point& q : p) zmin = std::min(zmin, q.z), zmax = std::max(zmax, q.z);
    if (zmin > ref_.z || zmax <= ref_.z) return;
    const double tol = 1e-9 * (1 + std::abs(zmax) + std::abs(zmin));
    // two ends in plan, each with one corner at the bottom and one at the top
    point ends[2];
    int n = 0;
    for (const point& q : p) {
      if (std::abs(q.z - zmin) > tol && std::abs(q.z - zmax) > tol) return;
      bool known = false;
      for (int k = 0; k < n; ++k) known = known || (std::abs(ends[k].x - q.x) <= tol * 1e3 && std::abs(ends[k].y - q.y) <= tol * 1e3);
      if (known) continue;
      if (n == 2) return;
      ends[n++] = q;
    }
    if (n != 2) return;
    int bottoms[2] = {0, 0}, tops[2] = {0, 0};
    for (const point& q : p) {
      const int k = std::abs(ends[0].x - q.x) <= tol * 1e3 && std::abs(ends[0].y - q.y) <= tol * 1e3 ? 0 : 1;
      (std::abs(q.z - zmin) <= tol ? bottoms : tops)[k] += 1;
    }
    if (bottoms[0] != 1 || bottoms[1] != 1 || tops[0] != 1 || tops[1] != 1) return;
    const double ax = ends[0].x - ref_.x, ay = ends[0].y - ref_.y, bx = ends[1].x - ref_.x, by = ends[1].y - ref_.y;
    const double ra = std::sqrt(ax * ax + ay * ay), rb = std::sqrt(bx * bx + by * by);
    const double cross = ax * by - ay * bx, len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    if (!(len > 0) || !(std::abs(cross) / len > 1e-6)) return;  // seen edge-on, or through the point in plan
    const double tanTop = (zmax - ref_.z) / std::max(ra, rb);
    double from = Turn(ax, ay), to = Turn(bx, by);
    if (cross < 0) std::swap(from, to);  // counter-clockwise from -> to, less than a half turn
    // only the bins wholly inside the wall's azimuths
    const int a = Bin(from) + 1, b = Bin(to) - 1;
    const int count = ((b - a) % kBins + kBins) % kBins + 1;
    if (count > kBins / 2 + 1 || Bin(from) == Bin(to)) return;
    for (int k = 0, i = ((a % kBins) + kBins) % kBins; k < count; ++k, i = (i + 1) % kBins) {
      double& h = hidden_[static_cast<std::size_t>(i)];
      h = std::max(h, tanTop);
    }
  }

 private:
  static constexpr int kBins = 2048;
  // A stand-in for the azimuth that rises with it, a whole turn being 4
  // (a half turn 2): bins need no more, and it costs a division, not atan2.
  static double Turn(double x, double y) {
    const double s = std::abs(x) + std::abs(y);
    if (!(s > 0)) return 0;
    const double t = y / s;
    return x >= 0 ? (y >= 0 ? t : 4 + t) : 2 - t;
  }
  static int Bin(double turn) {
    const int i = static_cast<int>(std::floor(turn / 4 * kBins));
    return ((i % kBins) + kBins) % kBins;
  }
  // The polygon's azimuths round the point in plan as first + [lo, hi]
  // (less than a half turn), and its nearest distance across; false when
  // it passes over or round the point.
  bool Span(PolygonView p, double& lo, double& hi, double& first, double& reach) const {
    const std::size_t k = p.size();
    first = Turn(p[0].x - ref_.x, p[0].y - ref_.y);
    double u = 0, prev = first;
    lo = hi = 0;
    reach = HUGE_VAL;
    for (std::size_t i = 0; i < k; ++i) {
      const point& a = p[i];
      const point& b = p[(i + 1) % k];
      const double ax = a.x - ref_.x, ay = a.y - ref_.y, bx = b.x - ref_.x, by = b.y - ref_.y;
      // distance from the point to the edge in plan
      const double ex = bx - ax, ey = by - ay, ee = ex * ex + ey * ey;
      const double t = ee > 0 ? std::clamp(-(ax * ex + ay * ey) / ee, 0.0, 1.0) : 0.0;
      const double cx = ax + t * ex, cy = ay + t * ey;
      reach = std::min(reach, std::sqrt(cx * cx + cy * cy));
      const double next = Turn(bx, by);
      double d = next - prev;  // the edge turns less than a half turn (2) unless it passes over the point
      d = d > 2 ? d - 4 : d < -2 ? d + 4 : d;
      u += d;
      prev = next;
      if (i + 1 < k) lo = std::min(lo, u), hi = std::max(hi, u);
    }
    // a closed chain winds back to 0 unless it goes round the point
    return reach > 1e-6 && std::abs(u) < 1e-6 && hi - lo < 2;
  }

  point ref_;
  std::vector<double> hidden_;
};

}  // namespace

double UnobstructedSkyComponent(const point& normal) {
  return 100.0 * UnobstructedIntegral(Unit(normal)) / kHorizontal;
}

namespace {
template <class Each>
double Evaluate(const point& ref, const point& normal, Each&& each) {
  const point n = Unit(normal);
  const double open = UnobstructedIntegral(n);
  if (open <= 0) return 0.0;
  // far from the origin (georeferenced models) the point's own rounding grows
  const double tol = kVscPlaneTol + 1e-10 * std::max({std::abs(ref.x), std::abs(ref.y), std::abs(ref.z)});
  // the polygons that may be seen, nearest first in plan
  std::vector<std::pair<double, PolygonView>> near;
  each([&](PolygonView p) {
    if (p.size() < 3) return;
    double front = -HUGE_VAL, up = -HUGE_VAL, x = 0, y = 0;
    for (const point& q : p) {
      const point d = Sub(q, ref);
      front = std::max(front, Dot(n, d));
      up = std::max(up, d.z);
      x += d.x, y += d.y;
    }
    if (front <= tol || up <= 0) return;
    const double k = static_cast<double>(p.size());
    near.emplace_back((x * x + y * y) / (k * k), p);  // squared: only the order counts
  });
  std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  HorizonProfile profile(ref);
  Obstructed obstructed(n, tol);
  std::size_t kept = 0;
  for (const auto& [distance, p] : near) {
    // a hidden wall hides nothing the profile does not already hold
    if (profile.Hides(p)) continue;
    obstructed.Add(p, ref);
    ++kept;
    profile.AddWall(p);
  }
  tLastKept = kept;
  const double seen = open - obstructed.Unite().Weighted(n);
  return std::max(0.0, 100.0 * seen / kHorizontal);
}
}  // namespace

double VerticalSkyComponent(const point& ref, const point& normal, std::span<const PolygonList* const> groups) {
  return Evaluate(ref, normal, [&](auto&& add) {
    for (const PolygonList* g : groups)
      if (g != nullptr)
        for (PolygonView p : *g) add(p);
  });
}

double VerticalSkyComponent(const point& ref, const point& normal, const std::vector<pntarr>& polygons) {
  return Evaluate(ref, normal, [&](auto&& add) {
    for (const pntarr& p : polygons) add(PolygonView(p));
  });
}

SkyContext::SkyContext(std::span<const PolygonList* const> groups) {
  for (const PolygonList* g : groups) {
    if (g == nullptr) continue;
    for (PolygonView p : *g) {
      if (p.size() < 3) continue;
      point lo = p[0], hi = p[0];
      for (const point& q : p) {
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
      }
      const point centre = Mul(umbra::assess::Add(lo, hi), 0.5);
      double radius = 0;
      for (const point& q : p) radius = std::max(radius, Norm(Sub(q, centre)));
      polygons_.push_back(p);
      bounds_.push_back({centre, radius, hi.z});
    }
  }
}

double SkyContext::Vsc(const point& ref, const point& normal) const {
  const point n = Unit(normal);
  std::size_t candidates = 0;
  const double v = Evaluate(ref, normal, [&](auto&& add) {
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
      const Bound& b = bounds_[i];
      if (b.zmax <= ref.z) continue;                                           // below the horizon
      if (Dot(n, Sub(b.centre, ref)) + b.radius <= kVscPlaneTol) continue;  // behind the window's plane
      ++candidates;
      add(polygons_[i]);
    }
  });
  tLastCandidates = candidates;
  return v;
}

std::size_t SkyContext::LastCandidates() { return tLastCandidates; }

std::size_t LastVscPolygonsUnited() { return tLastKept; }

}  // namespace umbra::assess
