// Shadow plans on Clipper's integer grid: see shadow_plan.h for the method
// and its bound.
#include "plans/shadow_plan.h"

#include "core/angles.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace umbra::plans {
namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// A shadow longer than this many extent diagonals is shortened to it: it
// leaves the extent either way, and the plane's coordinates stay finite for a
// sun a hair above the horizon.
constexpr double kLongestShadowDiagonals = 1e6;

struct Plane {
  double cx = 0, cy = 0, s = 1;
  IntPoint To(double x, double y) const {
    return IntPoint(static_cast<cInt>(std::llround((x - cx) * s)), static_cast<cInt>(std::llround((y - cy) * s)));
  }
  point From(const IntPoint& p, double z) const {
    return point{static_cast<double>(p.X) / s + cx, static_cast<double>(p.Y) / s + cy, z};
  }
};

struct P2 {
  double x, y;
};

double Signed2(const std::vector<P2>& r) {
  double a = 0;
  for (std::size_t i = 0, n = r.size(); i < n; ++i) {
    const P2& p = r[i];
    const P2& q = r[(i + 1) % n];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

// Sutherland-Hodgman against one side of an axis-parallel line: keeps the
// points whose coordinate axis (0 x, 1 y) is on the kept side of at.
void ClipSide(const std::vector<P2>& in, int axis, double at, bool keepAbove, std::vector<P2>& out) {
  out.clear();
  auto v = [axis](const P2& p) { return axis == 0 ? p.x : p.y; };
  auto inside = [&](const P2& p) { return keepAbove ? v(p) >= at : v(p) <= at; };
  for (std::size_t i = 0, n = in.size(); i < n; ++i) {
    const P2& p = in[i];
    const P2& q = in[(i + 1) % n];
    const bool ip = inside(p), iq = inside(q);
    if (ip) out.push_back(p);
    if (ip != iq) {
      const double t = (at - v(p)) / (v(q) - v(p));
      P2 c{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
      if (axis == 0) c.x = at; else c.y = at;
      out.push_back(c);
    }
  }
}

// Cuts ring to the extent; true when anything was cut away.
bool ClipToExtent(std::vector<P2>& ring, const Extent& e, std::vector<P2>& scratch) {
  bool outside = false;
  for (const P2& p : ring) {
    if (p.x < e.xmin || p.x > e.xmax || p.y < e.ymin || p.y > e.ymax) {
      outside = true;
      break;
    }
  }
  if (!outside) return false;
  ClipSide(ring, 0, e.xmin, true, scratch);
  ClipSide(scratch, 0, e.xmax, false, ring);
  ClipSide(ring, 1, e.ymin, true, scratch);
  ClipSide(scratch, 1, e.ymax, false, ring);
  return true;
}

// A ring counter-clockwise on the integer plane, or nothing for one without area.
void AddRing(std::vector<P2>& ring, const Plane& plane, Paths& out) {
  if (ring.size() < 3) return;
  const double a = Signed2(ring);
  if (a == 0.0 || !std::isfinite(a)) return;
  if (a < 0) std::reverse(ring.begin(), ring.end());
  Path path;
  path.reserve(ring.size());
  for (const P2& p : ring) {
    const IntPoint q = plane.To(p.x, p.y);
    if (path.empty() || !(path.back() == q)) path.push_back(q);
  }
  if (path.size() >= 3) out.push_back(std::move(path));
}

Paths Combine(ClipperLib::ClipType type, const Paths& subject, const Paths& clip) {
  ClipperLib::Clipper c;
  c.AddPaths(subject, ClipperLib::ptSubject, true);
  if (!clip.empty()) c.AddPaths(clip, ClipperLib::ptClip, true);
  Paths out;
  c.Execute(type, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return out;
}

Paths Union(const Paths& subject) { return Combine(ClipperLib::ctUnion, subject, {}); }

double PathsArea(const Paths& paths, double s) {
  double a = 0;
  for (const Path& p : paths) a += ClipperLib::Area(p);
  return a / (s * s);
}

// The vertical projections of polygons, as counter-clockwise integer rings.
void PlanOf(const PolygonList& polygons, const Plane& plane, Paths& out) {
  std::vector<P2> ring;
  for (PolygonView poly : polygons) {
    ring.clear();
    for (const point& p : poly) ring.push_back({p.x, p.y});
    AddRing(ring, plane, out);
  }
}

Rings ToRings(const Paths& paths, const Plane& plane, double z) {
  Rings out;
  out.reserve(paths.size());
  for (const Path& p : paths) {
    pntarr r;
    r.reserve(p.size());
    for (const IntPoint& q : p) r.push_back(plane.From(q, z));
    out.push_back(std::move(r));
  }
  return out;
}

Plane PlaneOf(const PlanSetup& s) {
  return Plane{(s.extent.xmin + s.extent.xmax) / 2, (s.extent.ymin + s.extent.ymax) / 2, s.steps_per_unit};
}

}  // namespace

double RingArea(PolygonView ring) {
  double a = 0;
  for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
    const point& p = ring[i];
    const point& q = ring[(i + 1) % n];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

double RegionArea(const Rings& region) {
  double a = 0;
  for (const pntarr& r : region) a += RingArea(r);
  return a;
}

Rings AreaFromPolygons(const PolygonList& polygons) {
  // a grid of 1e-4 units about the polygons' first vertex: exact enough for an outline
  Plane plane;
  for (PolygonView p : polygons) {
    if (!p.empty()) {
      plane.cx = p[0].x;
      plane.cy = p[0].y;
      break;
    }
  }
  plane.s = 1e4;
  Paths paths;
  PlanOf(polygons, plane, paths);
  return ToRings(Union(paths), plane, 0);
}

double DefaultGroundZ(const PolygonList& existing, const PolygonList& proposal) {
  for (const PolygonList* g : {&existing, &proposal}) {
    double lo = std::numeric_limits<double>::infinity();
    for (PolygonView p : *g)
      for (const point& q : p) lo = std::min(lo, q.z);
    if (std::isfinite(lo)) return lo;
  }
  return 0;
}

Extent DefaultExtent(const PolygonList& existing, const PolygonList& proposal, const std::vector<NamedArea>& areas,
                     double ground_z, double margin_factor) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0, top = ground_z;
  auto take = [&](const point& q) {
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  };
  for (const PolygonList* g : {&existing, &proposal})
    for (PolygonView p : *g)
      for (const point& q : p) {
        take(q);
        top = std::max(top, q.z);
      }
  for (const NamedArea& a : areas)
    for (const pntarr& r : a.outline)
      for (const point& q : r) take(q);
  if (!std::isfinite(x0)) x0 = y0 = x1 = y1 = 0;
  const double grow = std::max(1.0, margin_factor * (top - ground_z));
  return Extent{x0 - grow, y0 - grow, x1 + grow, y1 + grow};
}

double StepsPerUnit(double unit_m) { return unit_m > 0 ? unit_m / 0.001 : 1000.0; }

namespace {

struct Bounds {
  cInt x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool Meets(const Bounds& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
  void Take(const Bounds& o) {
    if (o.x1 < o.x0) return;
    if (x1 < x0) {
      *this = o;
      return;
    }
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
  }
};

Bounds BoundsOf(const Path& p) {
  Bounds b;
  if (p.empty()) return b;
  b = Bounds{p[0].X, p[0].Y, p[0].X, p[0].Y};
  for (const IntPoint& q : p) {
    b.x0 = std::min(b.x0, q.X);
    b.y0 = std::min(b.y0, q.Y);
    b.x1 = std::max(b.x1, q.X);
    b.y1 = std::max(b.y1, q.Y);
  }
  return b;
}

Bounds BoundsOf(const Paths& ps) {
  Bounds b;
  for (const Path& p : ps) b.Take(BoundsOf(p));
  return b;
}

// The rings of a region that meet a box: the region is unchanged within the
// box (a hole left out lies wholly outside it, and so does its outer ring's
// part that it cut away).
void RingsMeeting(const Paths& region, const std::vector<Bounds>& bounds, const Bounds& box, Paths& out) {
  for (std::size_t i = 0; i < region.size(); ++i)
    if (bounds[i].Meets(box)) out.push_back(region[i]);
}

std::vector<Bounds> BoundsOfEach(const Paths& ps) {
  std::vector<Bounds> out;
  out.reserve(ps.size());
  for (const Path& p : ps) out.push_back(BoundsOf(p));
  return out;
}

// Projections per tile: Clipper's sweep costs grow with the edges that one
// scan line crosses, so a district is united tile by tile (each tile's
// shadows less the buildings' plan near them) and the tiles' results, far
// fewer edges, are united last.
constexpr std::size_t kPolygonsPerTile = 400;

}  // namespace

struct ShadowPlanner::Impl {
  Plane plane;
  Paths planExisting;  // plan of group 1
  Paths planBoth;      // plan of groups 1 and 2
  std::vector<Bounds> planExistingBounds, planBothBounds;
  std::vector<Paths> areas;
  std::vector<Bounds> areaBounds;
  std::vector<double> areaSizes;
  double top = 0;  // the highest z of both groups
};

ShadowPlanner::ShadowPlanner(PlanSetup setup) : setup_(std::move(setup)) {
  auto impl = std::make_shared<Impl>();
  impl->plane = PlaneOf(setup_);
  Paths p1, p2;
  PlanOf(setup_.existing, impl->plane, p1);
  PlanOf(setup_.proposal, impl->plane, p2);
  impl->planExisting = Union(p1);
  const Paths proposalPlan = Union(p2);
  impl->planBoth = Combine(ClipperLib::ctUnion, impl->planExisting, proposalPlan);
  impl->planExistingBounds = BoundsOfEach(impl->planExisting);
  impl->planBothBounds = BoundsOfEach(impl->planBoth);
  existingPlanRings_ = ToRings(impl->planExisting, impl->plane, setup_.ground_z);
  proposalPlanRings_ = ToRings(proposalPlan, impl->plane, setup_.ground_z);
  for (const NamedArea& a : setup_.areas) {
    Paths ring;
    for (const pntarr& r : a.outline) {
      // holes keep their turn: the outline's rings are united by their winding
      Path path;
      for (const point& q : r) path.push_back(impl->plane.To(q.x, q.y));
      if (path.size() >= 3) ring.push_back(std::move(path));
    }
    impl->areas.push_back(Union(ring));
    impl->areaBounds.push_back(BoundsOf(impl->areas.back()));
    impl->areaSizes.push_back(PathsArea(impl->areas.back(), impl->plane.s));
  }
  impl->top = setup_.ground_z;
  for (const PolygonList* grp : {&setup_.existing, &setup_.proposal})
    for (PolygonView p : *grp)
      for (const point& q : p) impl->top = std::max(impl->top, q.z);
  impl_ = std::move(impl);
}

ShadowPlan ShadowPlanner::Plan(double altitude_deg, double azimuth_deg) const {
  ShadowPlan out;
  out.altitude_deg = altitude_deg;
  out.azimuth_deg = azimuth_deg;
  out.sunUp = altitude_deg > 0;
  const Impl& m = *impl_;
  const double g = setup_.ground_z;
  if (!out.sunUp) {
    for (std::size_t k = 0; k < m.areas.size(); ++k) {
      out.areas.push_back(AreaShadow{setup_.areas[k].name, m.areaSizes[k], 0, 0});
    }
    return out;
  }
  // the horizontal way towards the sun in the drawing's frame
  const double towards = setup_.north_rad - DegToRad(azimuth_deg);
  const double hx = std::cos(towards), hy = std::sin(towards);
  double perHeight = 1.0 / std::tan(DegToRad(altitude_deg));  // shadow length per unit of height
  const Extent& e = setup_.extent;
  const double diag = std::hypot(e.width(), e.height());
  if (m.top > g) perHeight = std::min(perHeight, kLongestShadowDiagonals * diag / (m.top - g));

  std::vector<P2> ring, scratch;
  auto project = [&](const PolygonList& grp, Paths& outPaths) {
    for (PolygonView poly : grp) {
      ring.clear();
      bool above = false;
      // the part at or above the ground, cut where an edge crosses it
      for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
        const point& p = poly[i];
        const point& q = poly[(i + 1) % n];
        const bool ip = p.z >= g, iq = q.z >= g;
        above = above || p.z > g;
        if (ip) {
          const double d = (p.z - g) * perHeight;
          ring.push_back({p.x - hx * d, p.y - hy * d});
        }
        if (ip != iq) {
          const double t = (g - p.z) / (q.z - p.z);
          ring.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
        }
      }
      // a polygon on the ground is its own shadow, inside the buildings' plan
      if (!above || ring.size() < 3) continue;
      if (ClipToExtent(ring, e, scratch)) out.clipped = true;
      AddRing(ring, m.plane, outPaths);
    }
  };
  Paths cast1, cast2;
  project(setup_.existing, cast1);
  project(setup_.proposal, cast2);

  // existing shadow E = union(cast1) - plan(group 1), tile by tile
  Paths existing;
  {
    const std::size_t side =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(cast1.size()) / kPolygonsPerTile)));
    const Bounds all = BoundsOf(cast1);
    std::vector<Paths> tiles(side * side);
    const double w = static_cast<double>(all.x1 - all.x0) + 1, h = static_cast<double>(all.y1 - all.y0) + 1;
    for (Path& p : cast1) {
      const auto ix = std::min(side - 1, static_cast<std::size_t>(static_cast<double>(p[0].X - all.x0) / w * side));
      const auto iy = std::min(side - 1, static_cast<std::size_t>(static_cast<double>(p[0].Y - all.y0) / h * side));
      tiles[iy * side + ix].push_back(std::move(p));
    }
    Paths pieces;
    for (const Paths& t : tiles) {
      if (t.empty()) continue;
      Paths near;
      RingsMeeting(m.planExisting, m.planExistingBounds, BoundsOf(t), near);
      Paths piece = Combine(ClipperLib::ctDifference, t, near);
      if (side == 1) {
        existing = std::move(piece);
      } else {
        for (Path& p : piece) pieces.push_back(std::move(p));
      }
    }
    // each tile's result is already a union: the outer rings and holes unite by their winding
    if (side > 1) existing = Union(pieces);
  }
  // new shadow N = union(cast2) - E - plan(groups 1 and 2): only what lies
  // near the proposal's shadow takes part
  Paths added;
  if (!cast2.empty()) {
    const Bounds near2 = BoundsOf(cast2);
    Paths clip;
    RingsMeeting(existing, BoundsOfEach(existing), near2, clip);
    RingsMeeting(m.planBoth, m.planBothBounds, near2, clip);
    added = Combine(ClipperLib::ctDifference, cast2, clip);
  }
  out.existing = ToRings(existing, m.plane, g);
  out.added = ToRings(added, m.plane, g);
  out.existingArea = PathsArea(existing, m.plane.s);
  out.addedArea = PathsArea(added, m.plane.s);
  const std::vector<Bounds> existingBounds = m.areas.empty() ? std::vector<Bounds>{} : BoundsOfEach(existing);
  const std::vector<Bounds> addedBounds = m.areas.empty() ? std::vector<Bounds>{} : BoundsOfEach(added);
  for (std::size_t k = 0; k < m.areas.size(); ++k) {
    AreaShadow a;
    a.name = setup_.areas[k].name;
    a.area = m.areaSizes[k];
    if (a.area > 0) {
      Paths e1, n1;
      RingsMeeting(existing, existingBounds, m.areaBounds[k], e1);
      RingsMeeting(added, addedBounds, m.areaBounds[k], n1);
      const Paths eA = e1.empty() ? Paths{} : Combine(ClipperLib::ctIntersection, e1, m.areas[k]);
      const double inE = PathsArea(eA, m.plane.s);
      const double inN = n1.empty() ? 0 : PathsArea(Combine(ClipperLib::ctIntersection, n1, m.areas[k]), m.plane.s);
      // with the proposal: the existing shadow but where the proposal now
      // stands, and the new shadow (which does not overlap it)
      double inEOpen = inE;
      if (!eA.empty() && !setup_.proposal.empty()) {
        Paths under;
        RingsMeeting(m.planBoth, m.planBothBounds, m.areaBounds[k], under);
        inEOpen = PathsArea(Combine(ClipperLib::ctDifference, eA, under), m.plane.s);
      }
      a.before = inE / a.area;
      a.after = (inEOpen + inN) / a.area;
    }
    out.areas.push_back(std::move(a));
  }
  return out;
}

FaceShares ExactFaceShares(PolygonView face, const PolygonList& group1, const PolygonList& group2, const point& S) {
  FaceShares out;
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const point& p : face) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  const double size = std::max(x1 - x0, y1 - y0);
  if (!(size > 0) || !(S.z > 0)) return out;
  // the shadow is cut to the face's box grown by a margin, which keeps far
  // projections inside the integer range and changes nothing on the face
  const Extent box{x0 - size / 4, y0 - size / 4, x1 + size / 4, y1 + size / 4};
  const Plane plane{(x0 + x1) / 2, (y0 + y1) / 2, 268435456.0 / size};
  Paths facePath;
  std::vector<P2> ring, scratch;
  for (const point& p : face) ring.push_back({p.x, p.y});
  AddRing(ring, plane, facePath);
  const double faceArea = PathsArea(facePath, plane.s);
  if (!(faceArea > 0)) return out;
  auto project = [&](const PolygonList& grp) {
    Paths paths;
    for (PolygonView poly : grp) {
      ring.clear();
      for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
        const point& p = poly[i];
        const point& q = poly[(i + 1) % n];
        const bool ip = p.z >= 0, iq = q.z >= 0;
        if (ip) ring.push_back({p.x - S.x * p.z / S.z, p.y - S.y * p.z / S.z});
        if (ip != iq) {
          const double t = p.z / (p.z - q.z);
          ring.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
        }
      }
      if (ring.size() < 3) continue;
      bool finite = true;
      for (const P2& v : ring) finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
      if (!finite) continue;
      ClipToExtent(ring, box, scratch);
      AddRing(ring, plane, paths);
    }
    return Union(paths);
  };
  const Paths s1 = project(group1), s2 = project(group2);
  const Paths s12 = Combine(ClipperLib::ctUnion, s1, s2);
  out.group1 = PathsArea(Combine(ClipperLib::ctIntersection, s1, facePath), plane.s) / faceArea;
  out.group2 = PathsArea(Combine(ClipperLib::ctIntersection, s2, facePath), plane.s) / faceArea;
  out.both = PathsArea(Combine(ClipperLib::ctIntersection, s12, facePath), plane.s) / faceArea;
  return out;
}

}  // namespace umbra::plans
