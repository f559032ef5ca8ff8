// The casting polygons that can shade the face, found once for a run's sun
// directions.
//
// Both scans skip a polygon whose shadow box (the box of its vertices
// projected along S onto z = 0, as they compute it) does not meet the face's
// box [SurfMin, SurfMax]: such a polygon marks no point. With u = (Sx/Sz,
// Sy/Sz) a vertex at height z >= 0 casts to (x - z ux, y - z uy), and the
// box meets the face's box exactly when
//   max_k (x_k - z_k ux) >= SurfMin.x   and   min_k (x_k - z_k ux) <= SurfMax.x
// and the same in y. The first holds for ux at most max_k (x_k - SurfMin.x) / z_k,
// the second for ux at least min_k (x_k - SurfMax.x) / z_k (a vertex on the
// plane, z_k = 0, holds it for every ux or for none): each polygon can shade
// the face only for u within a rectangle of the (ux, uy) plane, whatever its
// shape. The index keeps, for each of the run's directions, the polygons
// whose rectangle holds it; a polygon whose rectangle holds none of them is
// dropped for the run.
//
// The scans compute each shadow vertex with three roundings, within
// 3 eps (|x| + z |ux|) of the exact value (eps = 2^-53). The rectangles are
// computed with a face box widened by 1e-3 (the scans' boundary band,
// sqrt(NearZero)) plus 1e-9 of the magnitudes, and the direction is taken as
// the interval u -/+ 1e-9 |u|: margins a million times the rounding, so a
// polygon whose computed box meets the face's box is always kept. Where
// those bounds could fail, nothing is culled: a polygon with a vertex below
// the plane, a non-finite vertex or one beyond 1e150 is kept for every
// direction, and a direction the index was not built for, or one with a
// non-finite u or one beyond 1e12 (the sun almost in the face's plane), is
// answered with every polygon (Covers is false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/model.h"
#include "engine/shading.h"

namespace umbra {

class CastingIndex {
 public:
  // Builds the index over Group1 and Group2 (in the face frame) for the face's
  // box [faceMin, faceMax] and the run's sun directions (each with S.z > 0;
  // the others are left out and so are not covered). Polygon ids are
  // positions in the selections.
  CastingIndex(const GroupSelection& Group1, const GroupSelection& Group2, const point& faceMin, const point& faceMax,
               const std::vector<point>& directions);

  // Whether S is one of the directions the index was built for.
  bool Covers(const point& S) const;

  // The polygons that can shade the face along S, each group's indices
  // ascending. false, with the lists emptied, when S is not covered: then
  // any polygon may, and the caller scans every one.
  bool Candidates(const point& S, std::vector<std::uint32_t>& group1, std::vector<std::uint32_t>& group2) const;

  // Polygons kept for at least one direction, of both groups.
  std::size_t kept() const { return rects_.size(); }
  std::size_t polygons() const { return n1_ + n2_; }
  // Directions covered.
  std::size_t directions() const { return dirs_.size(); }
  // Entries in the per-cell lists (their memory is four bytes each).
  std::size_t entries() const { return entries_; }

 private:
  // The (ux, uy) rectangle of one polygon, closed; infinite sides allowed.
  struct Rect {
    double ax, bx, ay, by;
    std::uint32_t id;  // Group1 first, then Group2 offset by its size
  };
  // One direction as an interval around its u.
  struct Dir {
    double xlo, xhi, ylo, yhi;
    std::uint32_t cell;
  };
  static bool Holds(const Rect& r, const Dir& d) {
    return r.ax <= d.xhi && d.xlo <= r.bx && r.ay <= d.yhi && d.ylo <= r.by;
  }

  std::size_t n1_ = 0, n2_ = 0;
  std::vector<point> keys_;  // the directions covered, sorted by x, y, z
  std::vector<Dir> dirs_;    // ... and their intervals, in the same order
  std::vector<Rect> rects_;  // kept polygons, by id
  // Per cell of directions, the kept polygons (positions in rects_,
  // ascending) whose rectangle holds one of the cell's directions.
  std::vector<std::vector<std::uint32_t>> cellPolys_;
  std::size_t entries_ = 0;

  const Dir* Find(const point& S) const;
};

// The candidate lists one thread's culled scans reuse.
struct CullingLists {
  std::vector<std::uint32_t> group1, group2;
};

// A run's culling: the index and the candidate lists the worker's own steps reuse.
struct RunCulling {
  RunCulling(const GroupSelection& Group1, const GroupSelection& Group2, const point& faceMin, const point& faceMax,
             const std::vector<point>& directions)
      : index(Group1, Group2, faceMin, faceMax, directions) {}
  CastingIndex index;
  CullingLists lists;
  long culledSteps = 0;  // steps scanned with their candidates only
  long fullSteps = 0;    // steps with a direction not covered, scanned with every polygon
  long long candidates = 0;  // polygons scanned over the culled steps
};

}  // namespace umbra
