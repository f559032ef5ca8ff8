/*
 * Turns and moves points in space and answers plane questions about polygons. The rotations go
 * through polar form in the plane that PlaneAxes picks, and the array versions call the
 * single-point ones in a loop. The containment test sits on top of the rest: it rejects by extent,
 * checks each edge's distance for the boundary, then counts how often a ray crosses the outline.
 * Winding is read from one cross product at an extreme vertex. Results travel through return
 * values and reference parameters, with no state held between calls.
 */
#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/angles.h"

namespace umbra {
namespace {

// The two coordinates that a rotation about `Axis` turns, as (first, second):
// x: (y, z), y: (z, x), z: (x, y), so that every rotation is right-handed.
void PlaneAxes(int Axis, int& first, int& second) {
  switch (Axis) {
    case axis::x:
      first = axis::y;
      second = axis::z;
      break;
    case axis::y:
      first = axis::z;
      second = axis::x;
      break;
    // Any selector other than 0 and 1 ends here, so an out-of-range Axis turns about z.
    default:
      first = axis::x;
      second = axis::y;
      break;
  }
}

double Dist2D(const point& a, const point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Whether v lies in [min(a, b) - NearZero, max(a, b) + NearZero]. The slack
// keeps a crossing with an axis-parallel edge, whose range has zero width and
// which the computed crossing misses by a rounding step about half the time.
bool WithinRange(double v, double a, double b) {
  return v >= std::min(a, b) - NearZero && v <= std::max(a, b) + NearZero;
}

// Passes of PntInPly before it gives up looking for a ray that misses every vertex.
constexpr int kMaxPntInPlyPasses = 21;

}  // namespace

bool RealEqual(double d1, double d2) { return std::fabs(d1 - d2) <= NearZero; }

bool RealEqual(double d1, double d2, double delta) {
  return std::fabs(d1 - d2) <= std::fabs(delta);
}

bool PointsEqual(const point& p1, const point& p2) {
  return RealEqual(p1.x, p2.x) && RealEqual(p1.y, p2.y);
}

double fixZero(double num) {
  // NaN fails every comparison, so without its own test it would pass through unchanged.
  if (std::isnan(num) || std::fabs(num) <= NearZero) return 0.0;
  return num;
}

point RotatePoint(const point& Pnt, double Ang, int Axis) {
  int f = 0;
  int s = 0;
  PlaneAxes(Axis, f, s);
  const double first = Pnt.v(f);
  const double second = Pnt.v(s);
  if (RealEqual(first, 0.0) && RealEqual(second, 0.0)) return Pnt;
  const double a = std::atan2(second, first) + Ang;
  const double r = std::sqrt(first * first + second * second);
  point out = Pnt;
  // Clears rounding residue: turning (1, 0) by a quarter gives a cosine near 6e-17, which becomes
  // exactly 0.
  out.v(f) = fixZero(r * std::cos(a));
  out.v(s) = fixZero(r * std::sin(a));
  return out;
}

point RotatePointRel(const point& Pnt, const point& RelPnt, double Ang, int Axis) {
  int f = 0;
  int s = 0;
  PlaneAxes(Axis, f, s);
  if (RealEqual(Pnt.v(f), RelPnt.v(f)) && RealEqual(Pnt.v(s), RelPnt.v(s))) return Pnt;
  const double first = Pnt.v(f) - RelPnt.v(f);
  const double second = Pnt.v(s) - RelPnt.v(s);
  const double a = std::atan2(second, first) + Ang;
  const double r = std::sqrt(first * first + second * second);
  point out = Pnt;
  // fixZero works on the offset, before the pivot is added, so a coordinate that lands within
  // NearZero of the pivot takes its exact value. A quarter turn of (12, 20) about (10, 20) gives
  // offsets (0, 2) and so (10, 22).
  out.v(f) = fixZero(r * std::cos(a)) + RelPnt.v(f);
  out.v(s) = fixZero(r * std::sin(a)) + RelPnt.v(s);
  return out;
}

point MovePoint(const point& Pnt, const point& Vct) {
  return point{Pnt.x + Vct.x, Pnt.y + Vct.y, Pnt.z + Vct.z};
}

void RotatePoints(PolygonSpan points, int npnt, double Ang, int Axis) {
  for (int i = 0; i < npnt; ++i) points[static_cast<size_t>(i)] = RotatePoint(points[static_cast<size_t>(i)], Ang, Axis);
}

void RotatePointsRel(PolygonSpan points, int npnt, const point& RelPnt, double Ang, int Axis) {
  for (int i = 0; i < npnt; ++i)
    points[static_cast<size_t>(i)] = RotatePointRel(points[static_cast<size_t>(i)], RelPnt, Ang, Axis);
}

void MovePoints(PolygonSpan points, int npnt, double dx, double dy, double dz) {
  for (int i = 0; i < npnt; ++i) {
    point& p = points[static_cast<size_t>(i)];
    p.x += dx;
    p.y += dy;
    p.z += dz;
  }
}

void ply_extent(PolygonView ply, point& pmin, point& pmax) {
  // Seeding from a real vertex keeps the origin out of the extent; it is also why an empty ply is
  // not allowed.
  pmin = ply.front();
  pmax = ply.front();
  for (const point& p : ply) {
    pmin.x = std::min(pmin.x, p.x);
    pmin.y = std::min(pmin.y, p.y);
    pmin.z = std::min(pmin.z, p.z);
    pmax.x = std::max(pmax.x, p.x);
    pmax.y = std::max(pmax.y, p.y);
    pmax.z = std::max(pmax.z, p.z);
  }
}

point CrossProductPt(const point& p1, const point& p2, const point& p3) {
  const double ax = p1.x - p2.x, ay = p1.y - p2.y, az = p1.z - p2.z;
  const double bx = p3.x - p2.x, by = p3.y - p2.y, bz = p3.z - p2.z;
  return point{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

point NewellNormal(PolygonView ply) {
  point n;
  if (ply.size() < 3) return n;
  for (size_t i = 0; i < ply.size(); ++i) {
    const point& a = ply[i];
    // The modulo closes the outline. For the anticlockwise unit square from (0, 0), only the top
    // edge adds to n.z, (1 - 0) * (1 + 1) = 2: twice the area, positive for anticlockwise.
    const point& b = ply[(i + 1) % ply.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

void FixPolygon(PolygonSpan Ply, tDirection direction) {
  const int n = static_cast<int>(Ply.size());
  if (n < 3) return;
  // The vertices are read from a copy because the loop below overwrites Ply in a different order.
  const pntarr work(Ply.begin(), Ply.end());
  // lowest, then rightmost; the first of exact duplicates
  int lr = 0;
  for (int i = 1; i < n; ++i) {
    const point& p = work[static_cast<size_t>(i)];
    const point& best = work[static_cast<size_t>(lr)];
    if (p.y < best.y || (p.y == best.y && p.x > best.x)) lr = i;
  }
  const point& lrprev = work[static_cast<size_t>(lr == 0 ? n - 1 : lr - 1)];
  const point& lrnext = work[static_cast<size_t>(lr == n - 1 ? 0 : lr + 1)];
  // On a simple polygon the lowest, rightmost vertex is never a reflex one, so its turn gives the
  // winding of the whole outline, concave or not. For (1, 0), (0, 0), (0, 1) cz is 1: clockwise. A
  // zero turn counts as clockwise too.
  const double cz = CrossProductPt(lrprev, work[static_cast<size_t>(lr)], lrnext).z;
  const tDirection winding = cz >= 0.0 ? tDirection::clockwise : tDirection::anticlockwise;
  // Reading backwards from the same start vertex reverses the winding.
  int step = -1;
  if (winding == direction) {
    if (lr == 0) return;
    step = 1;
  }
  int j = lr;
  for (int i = 0; i < n; ++i) {
    Ply[static_cast<size_t>(i)] = work[static_cast<size_t>(j)];
    j += step;
    if (j < 0) j = n - 1;
    if (j >= n) j = 0;
  }
}

bool Intr_SegSeg(const point& p1, const point& p2, const point& p3, const point& p4,
                 point& intr, bool& ParallelFlag) {
  intr = point{0.0, 0.0, p1.z};
  // Separate bounding boxes cannot meet. The comparisons are strict, so boxes that only touch go
  // on to the full test. This exit leaves ParallelFlag as the caller had it.
  if (std::max(p3.x, p4.x) < std::min(p1.x, p2.x) || std::max(p3.y, p4.y) < std::min(p1.y, p2.y) ||
      std::min(p3.x, p4.x) > std::max(p1.x, p2.x) || std::min(p3.y, p4.y) > std::max(p1.y, p2.y))
    return false;

  ParallelFlag = false;
  const double a = p2.x - p1.x;
  const double b = p2.y - p1.y;
  const double c = p4.x - p3.x;
  const double d = p4.y - p3.y;
  // The cross product of the two directions: it shrinks with the segments' lengths as well as with
  // the angle between them.
  const double delta = a * d - b * c;

  if (std::fabs(delta) < 0.00001) {
    // p3 on the line of p1-p2, between them or beyond p2: one line, overlapping
    const double l1 = Dist2D(p1, p2);
    const double l2 = Dist2D(p1, p3);
    const double l3 = Dist2D(p2, p3);
    if (RealEqual(l1, l2 - l3, 0.0000001) || RealEqual(l1, l2 + l3, 0.0000001)) {
      ParallelFlag = true;
      intr.x = (p1.x + p2.x + p3.x + p4.x) / 4.0;
      intr.y = (p1.y + p2.y + p3.y + p4.y) / 4.0;
      return true;
    }
    return false;
  }

  // Position of the crossing along p1-p2, 0 at p1 and 1 at p2. For (0, 0)-(2, 0) and (1, -1)-(1,
  // 1), delta is 4 and rmu is 2 / 4 = 0.5, so the crossing is at x = 1.
  const double rmu = ((p3.x - p1.x) * d - (p3.y - p1.y) * c) / delta;
  if (rmu > 1.0000001 || rmu < -0.0000001) return false;

  intr.x = p1.x + rmu * a;
  intr.y = p1.y + rmu * b;
  // rmu limits the crossing to p1-p2 only; these ranges are what hold it to p3-p4. On false, intr
  // still carries the crossing of the two lines.
  return WithinRange(intr.x, p1.x, p2.x) && WithinRange(intr.y, p1.y, p2.y) &&
         WithinRange(intr.x, p3.x, p4.x) && WithinRange(intr.y, p3.y, p4.y);
}

double DisFromSegment2(const point& segPt1, const point& segPt2, const point& pt, bool& onSegment) {
  const double c = segPt2.x - segPt1.x;
  const double d = segPt2.y - segPt1.y;
  const double len_sq = c * c + d * d;
  // The -1 avoids a division by zero and makes onSegment false; c and d are then 0, so it does not
  // affect the distance.
  const double param =
      len_sq == 0.0 ? -1.0 : ((pt.x - segPt1.x) * c + (pt.y - segPt1.y) * d) / len_sq;
  onSegment = param >= 0.0 && param <= 1.0;
  // the foot is not clamped; for a zero-length segment it is segPt1 itself
  const double dx = pt.x - (segPt1.x + param * c);
  const double dy = pt.y - (segPt1.y + param * d);
  return dx * dx + dy * dy;
}

int PntInPly(const point& pnt, const pntarr& ply) {
  const size_t n = ply.size();
  if (n < 3) return -1;
  point minpnt;
  point maxpnt;
  ply_extent(ply, minpnt, maxpnt);
  // This runs before the boundary test, so on the unit square x = 1.0005 is outside although x =
  // 0.9995 is on the boundary.
  if (pnt.x < minpnt.x || pnt.x > maxpnt.x || pnt.y < minpnt.y || pnt.y > maxpnt.y) return -1;

  const double height = maxpnt.y - minpnt.y;
  // The ray starts one unit left of the extent, certainly outside, so the parity of its crossings
  // decides.
  point ospnt{minpnt.x - 1.0, minpnt.y + height / 2.0, 0.0};
  bool satisfactory = false;
  int trycount = 0;
  int xcount = 0;
  // A test ray through a vertex or along an edge proves nothing: the pass is
  // repeated with the ray's outer end raised until one pass is clean.
  for (int pass = 0; pass < kMaxPntInPlyPasses; ++pass) {
    satisfactory = true;
    trycount = 0;
    xcount = 0;
    for (size_t i = 0; i < n; ++i) {
      const point& pi = ply[i];
      const point& pj = ply[i == 0 ? n - 1 : i - 1];
      // trycount stays 0 through a clean pass, so such a pass has tested every edge for the
      // boundary.
      if (trycount == 0) {
        bool onSegment = false;
        // The distance is squared, so NearZero here means 0.001. onSegment is needed because the
        // distance is to the endless line.
        if (DisFromSegment2(pj, pi, pnt, onSegment) < NearZero && onSegment) return 0;
      }
      point intr;
      bool parallel = false;
      if (Intr_SegSeg(ospnt, pnt, pi, pj, intr, parallel)) {
        const bool ati = PointsEqual(intr, pi);
        if (ati || PointsEqual(intr, pj) || parallel) {
          satisfactory = false;
          ++trycount;
          if (ati) ++xcount;
          // The remaining edges of this pass meet the raised ray, so its count mixes rays and a
          // fresh pass must recount.
          ospnt.y += height / 37.0;
        } else {
          ++xcount;
        }
      }
    }
    if (satisfactory || trycount > 20) break;
  }
  return (xcount % 2 != 0) ? 1 : -1;
}

double DegreesFromSouth(const point& d, double north_rad) {
  // Written as a negated >= so that a NaN length also takes this exit.
  if (!(std::hypot(d.x, d.y) >= 1e-9)) return std::numeric_limits<double>::quiet_NaN();
  const double facing = std::atan2(d.y, d.x);
  const double south = north_rad + DegToRad(180);
  // The remainder folds the difference into -180 to 180 degrees. With north at 90, south is 270;
  // south-east is -45, and -315 folds to 45.
  return RadToDeg(std::fabs(std::remainder(facing - south, DegToRad(360))));
}

}  // namespace umbra
