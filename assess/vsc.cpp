// The vertical sky component, exactly: see vsc.h for the method and its bound.
#include "assess/vsc.h"

#include <clipper.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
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
  // int (n.w) dw: the uniform sky's share of the plane's view, times pi.
  double Uniform(const point& n) const { return Dot(n, first); }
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

// The moments of the lune in front of the window and above the horizon;
// false when there is none (a plane facing straight down).
bool OpenMoments(const point& n, Moments& m) {
  const point z{0, 0, 1};
  const point side = Cross(z, n);
  if (Norm(side) < 1e-12) {
    if (n.z < 0) return false;  // facing straight down: no sky
    RingMoments({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, point{0, 0, 1}, m);
    return true;
  }
  // Along the horizon from -e through the front to e, then over the top of
  // the window's great circle back: each arc a quarter circle.
  const point e = Unit(side);
  const point front = Unit(point{n.x, n.y, 0});
  const point top = Unit(Sub(z, Mul(n, n.z)));
  RingMoments({Mul(e, -1), front, e, top}, Unit(Add(front, top)), m);
  return true;
}

// The measure's integral over the moments of a region of the sky.
double SkyIntegral(SkyMeasure measure, const Moments& m, const point& n) {
  return measure == SkyMeasure::Vsc ? m.Weighted(n) : m.Uniform(n);
}

// The measure's unobstructed horizontal plane, so that the result is per cent.
double Reference(SkyMeasure measure) { return measure == SkyMeasure::Vsc ? kHorizontal : kPi; }

// int (n.w)(1 + 2 z.w)/3 dw (or int (n.w) dw) over the lune in front of the
// window and above the horizon.
double UnobstructedIntegral(const point& n, SkyMeasure measure = SkyMeasure::Vsc) {
  Moments m;
  if (!OpenMoments(n, m)) return 0.0;
  return SkyIntegral(measure, m, n);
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
// One evaluation at a point: the polygons that may be seen are taken, and
// those that walls already taken hide are left out.
class Walk {
 public:
  Walk(const point& ref, const point& normal, SkyMeasure measure, bool cull)
      : ref_(ref),
        n_(Unit(normal)),
        measure_(measure),
        cull_(cull),
        // far from the origin (georeferenced models) the point's own rounding grows
        tol_(kVscPlaneTol + 1e-10 * std::max({std::abs(ref.x), std::abs(ref.y), std::abs(ref.z)})),
        profile_(ref),
        obstructed_(n_, tol_) {}

  const point& ref() const { return ref_; }
  const point& n() const { return n_; }
  double tol() const { return tol_; }
  const HorizonProfile& profile() const { return profile_; }

  // Whether p may be seen at all (some point in front of the plane and above
  // the horizon); key: its squared distance in plan, for the order.
  bool Candidate(PolygonView p, double& key) const {
    if (p.size() < 3) return false;
    double front = -HUGE_VAL, up = -HUGE_VAL, x = 0, y = 0;
    for (const point& q : p) {
      const point d = Sub(q, ref_);
      front = std::max(front, Dot(n_, d));
      up = std::max(up, d.z);
      x += d.x, y += d.y;
    }
    if (front <= tol_ || up <= 0) return false;
    const double k = static_cast<double>(p.size());
    key = (x * x + y * y) / (k * k);  // squared: only the order counts
    return true;
  }

  // Takes candidates in the order given (nearest first hides the most).
  void Take(PolygonView p) {
    // a hidden wall hides nothing the profile does not already hold
    if (cull_ && profile_.Hides(p)) return;
    obstructed_.Add(p, ref_);
    ++kept_;
    if (cull_) profile_.AddWall(p);
  }

  // Sorts candidates nearest first and takes them.
  void TakeAll(std::vector<std::pair<double, PolygonView>>& near) {
    std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, p] : near) Take(p);
  }

  double Result() {
    tLastKept = kept_;
    const double open = UnobstructedIntegral(n_, measure_);
    if (open <= 0) return 0.0;
    const double seen = open - SkyIntegral(measure_, obstructed_.Unite(), n_);
    return std::max(0.0, 100.0 * seen / Reference(measure_));
  }

 private:
  point ref_, n_;
  SkyMeasure measure_;
  bool cull_;
  double tol_;
  HorizonProfile profile_;
  Obstructed obstructed_;
  std::size_t kept_ = 0;
};

template <class Each>
double Evaluate(const point& ref, const point& normal, SkyMeasure measure, Each&& each, bool cull = true) {
  if (UnobstructedIntegral(Unit(normal), measure) <= 0) return 0.0;
  Walk walk(ref, normal, measure, cull);
  std::vector<std::pair<double, PolygonView>> near;
  each([&](PolygonView p) {
    double key = 0;
    if (walk.Candidate(p, key)) near.emplace_back(key, p);
  });
  walk.TakeAll(near);
  return walk.Result();
}
}  // namespace

double SkyMeasureAt(SkyMeasure measure, const point& ref, const point& normal,
                    std::span<const PolygonList* const> groups) {
  return Evaluate(ref, normal, measure, [&](auto&& add) {
    for (const PolygonList* g : groups)
      if (g != nullptr)
        for (PolygonView p : *g) add(p);
  });
}

double VerticalSkyComponent(const point& ref, const point& normal, std::span<const PolygonList* const> groups) {
  return SkyMeasureAt(SkyMeasure::Vsc, ref, normal, groups);
}

double VerticalSkyComponent(const point& ref, const point& normal, const std::vector<pntarr>& polygons) {
  return Evaluate(ref, normal, SkyMeasure::Vsc, [&](auto&& add) {
    for (const pntarr& p : polygons) add(PolygonView(p));
  });
}

double SkyViewFactor(const point& ref, const point& normal, std::span<const PolygonList* const> groups) {
  return SkyMeasureAt(SkyMeasure::SkyView, ref, normal, groups);
}

double SkyViewFactor(const point& ref, const point& normal, const std::vector<pntarr>& polygons) {
  return Evaluate(ref, normal, SkyMeasure::SkyView, [&](auto&& add) {
    for (const pntarr& p : polygons) add(PolygonView(p));
  });
}

double UnobstructedSkyView(const point& normal) {
  return 100.0 * UnobstructedIntegral(Unit(normal), SkyMeasure::SkyView) / kPi;
}

namespace {
// The plan box of a polygon, with its heights.
struct Box3 {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, z0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL, z1 = -HUGE_VAL;
  void add(const point& q) {
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), z0 = std::min(z0, q.z);
    x1 = std::max(x1, q.x), y1 = std::max(y1, q.y), z1 = std::max(z1, q.z);
  }
  void add(const Box3& b) {
    x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), z0 = std::min(z0, b.z0);
    x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1), z1 = std::max(z1, b.z1);
  }
  bool empty() const { return !(x0 <= x1); }
};

// Squared distance in plan from the point to the box.
double PlanDistSq(const Box3& b, const point& p) {
  const double dx = std::max({0.0, b.x0 - p.x, p.x - b.x1}), dy = std::max({0.0, b.y0 - p.y, p.y - b.y1});
  return dx * dx + dy * dy;
}

// Whether nothing in the box can be seen from the walk's point: wholly
// below its horizon, wholly behind (or in) the window's plane, or behind
// walls already taken. Each test is the polygons' own, bounded over the box,
// so a box passed over holds no polygon that would have been taken.
bool Unseen(const Box3& b, const Walk& w) {
  if (b.empty()) return true;
  const point& r = w.ref();
  const point& n = w.n();
  if (b.z1 <= r.z) return true;
  const double front = std::max(n.x * (b.x0 - r.x), n.x * (b.x1 - r.x)) + std::max(n.y * (b.y0 - r.y), n.y * (b.y1 - r.y)) +
                       std::max(n.z * (b.z0 - r.z), n.z * (b.z1 - r.z));
  if (front <= w.tol()) return true;
  // the box's top as a polygon: its azimuths, nearest reach and top
  const point top[4] = {{b.x0, b.y0, b.z1}, {b.x1, b.y0, b.z1}, {b.x1, b.y1, b.z1}, {b.x0, b.y1, b.z1}};
  return w.profile().Hides(PolygonView(top, 4));
}

// Each thread's marks of the polygons taken in the current call.
thread_local std::vector<std::uint32_t> tMarks;
thread_local std::uint32_t tMark = 0;
}  // namespace

SkyContext::SkyContext(std::span<const PolygonList* const> groups) {
  Box3 all;
  std::vector<Box3> boxes;
  for (const PolygonList* g : groups) {
    if (g == nullptr) continue;
    for (PolygonView p : *g) {
      if (p.size() < 3) continue;
      Box3 b;
      for (const point& q : p) b.add(q);
      polygons_.push_back(p);
      boxes.push_back(b);
      all.add(b);
    }
  }
  if (polygons_.empty()) return;
  // square cells holding about two polygons' boxes each, at most 4 per polygon
  const double w = std::max(all.x1 - all.x0, 1e-9), h = std::max(all.y1 - all.y0, 1e-9);
  const double count = static_cast<double>(polygons_.size());
  cell_ = std::max(std::sqrt(w * h / std::max(count / 2, 1.0)), std::max(w, h) / 4096);
  nx_ = std::max(1, static_cast<int>(std::ceil(w / cell_)));
  ny_ = std::max(1, static_cast<int>(std::ceil(h / cell_)));
  x0_ = all.x0, y0_ = all.y0;
  const auto column = [&](double x) { return std::clamp(static_cast<int>(std::floor((x - x0_) / cell_)), 0, nx_ - 1); };
  const auto row = [&](double y) { return std::clamp(static_cast<int>(std::floor((y - y0_) / cell_)), 0, ny_ - 1); };
  // a polygon over many cells (a ground plate) is taken on every call instead
  constexpr long kMostCells = 64;
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(nx_) * ny_ + 1, 0);
  std::vector<char> large(polygons_.size(), 0);
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box3& b = boxes[k];
    const long cells = static_cast<long>(column(b.x1) - column(b.x0) + 1) * (row(b.y1) - row(b.y0) + 1);
    if (cells > kMostCells) {
      large[k] = 1;
      large_.push_back(static_cast<std::uint32_t>(k));
      continue;
    }
    for (int i = column(b.x0); i <= column(b.x1); ++i)
      for (int j = row(b.y0); j <= row(b.y1); ++j) ++counts[static_cast<std::size_t>(i) * ny_ + j];
  }
  start_.assign(counts.size(), 0);
  for (std::size_t c = 1; c < counts.size(); ++c) start_[c] = start_[c - 1] + counts[c - 1];
  members_.resize(start_.back());
  std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
  cellBox_.assign(static_cast<std::size_t>(nx_) * ny_, Box3Data{});
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    if (large[k]) continue;
    const Box3& b = boxes[k];
    for (int i = column(b.x0); i <= column(b.x1); ++i) {
      for (int j = row(b.y0); j <= row(b.y1); ++j) {
        const std::size_t c = static_cast<std::size_t>(i) * ny_ + j;
        members_[fill[c]++] = static_cast<std::uint32_t>(k);
        Box3Data& cb = cellBox_[c];
        // the cell's box: its plan square, the heights of the polygons in it
        cb.z0 = std::min(cb.z0, b.z0);
        cb.z1 = std::max(cb.z1, b.z1);
      }
    }
  }
  // blocks of kBlock x kBlock cells, passed over whole where nothing in them is seen
  bx_ = (nx_ + kBlock - 1) / kBlock;
  by_ = (ny_ + kBlock - 1) / kBlock;
  blockBox_.assign(static_cast<std::size_t>(bx_) * by_, Box3Data{});
  for (int i = 0; i < nx_; ++i) {
    for (int j = 0; j < ny_; ++j) {
      const Box3Data& cb = cellBox_[static_cast<std::size_t>(i) * ny_ + j];
      Box3Data& bb = blockBox_[static_cast<std::size_t>(i / kBlock) * by_ + j / kBlock];
      bb.z0 = std::min(bb.z0, cb.z0);
      bb.z1 = std::max(bb.z1, cb.z1);
    }
  }
}

double SkyContext::Vsc(const point& ref, const point& normal) const { return At(SkyMeasure::Vsc, ref, normal); }

double SkyContext::Unculled(SkyMeasure measure, const point& ref, const point& normal) const {
  return Evaluate(
      ref, normal, measure,
      [&](auto&& add) {
        for (PolygonView p : polygons_) add(p);
      },
      false);
}

double SkyContext::At(SkyMeasure measure, const point& ref, const point& normal) const {
  tLastCandidates = 0;
  tLastKept = 0;
  if (UnobstructedIntegral(Unit(normal), measure) <= 0) return 0.0;
  Walk walk(ref, normal, measure, true);
  if (polygons_.empty()) return walk.Result();
  if (tMarks.size() < polygons_.size()) tMarks.assign(polygons_.size(), 0), tMark = 0;
  if (++tMark == 0) std::fill(tMarks.begin(), tMarks.end(), 0), tMark = 1;
  std::size_t candidates = 0;
  std::vector<std::pair<double, PolygonView>> near;
  const auto offer = [&](std::uint32_t k) {
    if (tMarks[k] == tMark) return;
    tMarks[k] = tMark;
    double key = 0;
    if (walk.Candidate(polygons_[k], key)) near.emplace_back(key, polygons_[k]), ++candidates;
  };
  for (std::uint32_t k : large_) offer(k);
  walk.TakeAll(near);
  const auto cellBox = [&](int i, int j) {
    const Box3Data& d = cellBox_[static_cast<std::size_t>(i) * ny_ + j];
    return Box3{x0_ + i * cell_, y0_ + j * cell_, d.z0, x0_ + (i + 1) * cell_, y0_ + (j + 1) * cell_, d.z1};
  };
  const auto blockBox = [&](int a, int b) {
    const Box3Data& d = blockBox_[static_cast<std::size_t>(a) * by_ + b];
    return Box3{x0_ + a * kBlock * cell_, y0_ + b * kBlock * cell_, d.z0,
                x0_ + std::min((a + 1) * kBlock, nx_) * cell_, y0_ + std::min((b + 1) * kBlock, ny_) * cell_, d.z1};
  };
  // blocks, then their cells, then their polygons, each nearest first in plan
  std::vector<std::pair<double, int>> blocks, cells;
  for (int a = 0; a < bx_; ++a)
    for (int b = 0; b < by_; ++b) {
      const Box3 box = blockBox(a, b);
      if (!box.empty() && box.z1 > ref.z) blocks.emplace_back(PlanDistSq(box, ref), a * by_ + b);
    }
  std::sort(blocks.begin(), blocks.end());
  for (const auto& [bd, block] : blocks) {
    const int a = block / by_, b = block % by_;
    if (Unseen(blockBox(a, b), walk)) continue;
    cells.clear();
    for (int i = a * kBlock; i < std::min((a + 1) * kBlock, nx_); ++i)
      for (int j = b * kBlock; j < std::min((b + 1) * kBlock, ny_); ++j) {
        const Box3 box = cellBox(i, j);
        if (box.z1 > ref.z) cells.emplace_back(PlanDistSq(box, ref), i * ny_ + j);
      }
    std::sort(cells.begin(), cells.end());
    for (const auto& [cd, cell] : cells) {
      if (Unseen(cellBox(cell / ny_, cell % ny_), walk)) continue;
      near.clear();
      const std::size_t c = static_cast<std::size_t>(cell);
      for (std::uint32_t m = start_[c]; m < start_[c + 1]; ++m) offer(members_[m]);
      walk.TakeAll(near);
    }
  }
  tLastCandidates = candidates;
  return walk.Result();
}

std::size_t SkyContext::LastCandidates() { return tLastCandidates; }

std::size_t LastVscPolygonsUnited() { return tLastKept; }

}  // namespace umbra::assess
