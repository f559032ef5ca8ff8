// Geometry kernel: free functions over point and pntarr.
//
// Angles are radians. Rotations are 3-D and right-handed; everything about
// polygons (orientation, intersection, distance, containment, PointsEqual)
// works in the x-y plane and ignores z. All functions are pure except the
// ones documented as working in place; none keeps state between calls.
#pragma once

#include "core/model.h"

namespace umbra {

// General tolerance: RealEqual, fixZero, the boundary test of PntInPly.
inline constexpr double NearZero = 0.000001;

// Axis selectors of the rotations; the same numbers index point::v.
namespace axis {
inline constexpr int x = 0;
inline constexpr int y = 1;
inline constexpr int z = 2;
}  // namespace axis

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double twopi = 2.0 * pi;
inline constexpr double halfpi = pi / 2.0;

// |d1 - d2| <= NearZero.
bool RealEqual(double d1, double d2);
// |d1 - d2| <= |delta|.
bool RealEqual(double d1, double d2, double delta);
// RealEqual on x and on y; z is not compared.
bool PointsEqual(const point& p1, const point& p2);
// 0 when |num| <= NearZero or num is NaN, else num.
double fixZero(double num);

// Pnt rotated by Ang about axis Axis (0, 1, 2) through the origin.
point RotatePoint(const point& Pnt, double Ang, int Axis);
// Pnt rotated by Ang about the line through RelPnt parallel to axis Axis.
point RotatePointRel(const point& Pnt, const point& RelPnt, double Ang, int Axis);
// Pnt + Vct.
point MovePoint(const point& Pnt, const point& Vct);

// In place, on points[0] .. points[npnt-1]; npnt <= 0 does nothing.
// REQUIRES: npnt <= points.size().
void RotatePoints(PolygonSpan points, int npnt, double Ang, int Axis);
void RotatePointsRel(PolygonSpan points, int npnt, const point& RelPnt, double Ang, int Axis);
void MovePoints(PolygonSpan points, int npnt, double dx, double dy, double dz);

// Smallest and largest x, y, z over all points, coordinate by coordinate.
// REQUIRES: ply has at least one point.
void ply_extent(PolygonView ply, point& pmin, point& pmax);

// Where p's shadow along the direction S falls on the plane z = 0: the one
// projection every shadow is built with, so that every caller gets the same
// bits. REQUIRES: S.z != 0.
inline point ProjectAlongSun(const point& p, const point& S) {
  const double HeightProportion = p.z / S.z;
  return point{p.x - HeightProportion * S.x, p.y - HeightProportion * S.y, 0.0};
}

// How far the horizontal part of the direction d turns from due south, seen
// from above: degrees from 0 to 180, in a drawing whose north lies north_rad
// counter-clockwise from +x. NaN when d is vertical (its horizontal part
// below 1e-9): it faces no compass point, and each caller says what that
// means for it.
double DegreesFromSouth(const point& d, double north_rad);

// The allowance for rounding with which "faces within N degrees of south"
// is judged, the same wherever a face or window is picked or judged by it.
inline constexpr double kFacingTolerance_deg = 1e-9;
// Whether degreesFromSouth (DegreesFromSouth) is within within_deg of south;
// false for NaN.
inline bool FacesWithinOfSouth(double degreesFromSouth, double within_deg) {
  return degreesFromSouth <= within_deg + kFacingTolerance_deg;
}

// (p1 - p2) x (p3 - p2).
point CrossProductPt(const point& p1, const point& p2, const point& p3);

// The polygon's normal by Newell's method, not normalised (its length is
// twice the area): robust for any simple polygon, concave included. The
// zero vector for fewer than 3 points or a polygon without area.
point NewellNormal(PolygonView ply);

// Reorders Ply in place to start at its lowest, then rightmost vertex and
// run in the given direction. Fewer than 3 points: unchanged.
void FixPolygon(PolygonSpan Ply, tDirection direction);

// Whether segment p1-p2 meets segment p3-p4 in the x-y plane. intr gets the
// crossing (z of p1); ParallelFlag is set for collinear overlaps and is
// meaningful only after a true result. The range tests of the last step
// accept a crossing within NearZero of each segment's range, so that a
// crossing with an axis-parallel edge is not lost to rounding.
bool Intr_SegSeg(const point& p1, const point& p2, const point& p3, const point& p4,
                 point& intr, bool& ParallelFlag);

// Squared x-y distance from pt to the line through segPt1-segPt2;
// onSegment tells whether the foot lies on the segment. A zero-length
// segment gives the squared distance to segPt1 and onSegment false.
double DisFromSegment2(const point& segPt1, const point& segPt2, const point& pt, bool& onSegment);

// 1 inside, 0 on the boundary (within 0.001), -1 outside. Fewer than 3
// vertices: -1. Always ends: at most 21 passes over the edges.
int PntInPly(const point& pnt, const pntarr& ply);

}  // namespace umbra
