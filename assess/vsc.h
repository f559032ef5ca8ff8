// The vertical sky component (VSC) of a point: the illuminance on the
// window's plane at the point from the part of a CIE standard overcast sky
// that the point sees, over the illuminance on an unobstructed horizontal
// plane from the whole sky, in per cent. The sky's luminance at altitude t
// is L(t) = L_z (1 + 2 sin t) / 3; the horizontal plane gets 7 pi L_z / 9.
// Direct sun is no part of it, and neither is the ground: only directions
// above the point's horizon and in front of the window's plane count.
// A vertical window with nothing in front of it has (pi/6 + 4/9) / (7 pi/9)
// = 39.618 %.
//
// Method (exact, no sky subdivision). The obstructing polygons, taken
// relative to the point, are clipped in 3-D to the half-spaces in front of
// the window's plane and above the horizon (planes through the point), then
// to the six pyramids of a cube around the point, and each piece is
// projected centrally onto its cube face, where straight edges stay
// straight. On each face the pieces are united (Clipper, integer
// coordinates: overlapping obstructions count once, with no failure on
// touching or coincident edges). Each region of the union is a spherical
// polygon bounded by great-circle arcs; the integral of the weighted cosine
// (n.w)(1 + 2 z.w)/3 over it is evaluated in closed form from its edges:
// the first moment is Lambert's (1/2) sum(arc angle x edge plane normal),
// the second moment int (z.w) w dw = (z A + sum m_e int_e (z.w) ds) / 3 from
// the divergence theorem on the sphere, with A the region's solid angle
// (signed triangles, Van Oosterom and Strackee). The obstructed integral is
// taken from the unobstructed one, evaluated the same way.
//
// Error bound: the only approximation is rounding the projected vertices
// (and Clipper's intersection points) to a grid of 2^-29 on cube faces of
// half-width 1. Moving a boundary by at most d = 2^-29 * sqrt(2) changes the
// region by at most perimeter * d in projected area, the solid angle by no
// more (the projection's area element dw = du dv / (1 + u^2 + v^2)^1.5 is at
// most du dv), and the integrand is at most 1, so the VSC is off by at most
// 100 / (7 pi / 9) * d * P = 1.1e-7 points * P, with P the united outline's
// length in face units (each face's outline is at most a few units per
// obstruction it shows). Floating point adds about 1e-13 points per edge.
// Below 0.05 points for any outline shorter than 400,000 face units.
//
// The sky view factor of a point on a plane (SkyViewFactor) is the same
// machinery under a uniform sky: the share of the plane's view that is
// visible sky, (1/pi) int (n.w) dw over the visible sky above the point's
// horizon and in front of the plane, in per cent. For a horizontal point
// facing up (a public space, the usual sky view factor: the hemisphere
// weighted by the cosine of the zenith angle) it is 100 % with nothing
// around; for a vertical plane at most 50 %. Its bound is the VSC's times
// (7/9): within 0.05 points likewise.
//
// Exact culls (none changes the value): polygons wholly behind the window's
// plane, wholly below the horizon, or in a plane through the point (they
// subtend no solid angle; this includes the wall the window is in); and,
// taken nearest first in plan, polygons hidden behind walls already seen:
// per bin of azimuth (2,048 round the point) the altitude up to which vertical
// rectangles standing from below the horizon hide everything is kept, and a
// polygon that no point of reaches above it in any bin it spans (its top
// over its nearest distance in plan) is left out. So a window's cost grows
// with what it can see, not with the size of the context.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/point.h"
#include "core/polygon_list.h"

namespace umbra::assess {

// The measure and its method in words, for reports.
inline constexpr std::string_view kVscMethod =
    "the vertical sky component at the face's reference point: the illuminance on the window's plane from the "
    "part of a CIE standard overcast sky (luminance L_z (1 + 2 sin \u03b8) / 3 at altitude \u03b8) that the point "
    "sees, over that on an unobstructed horizontal plane from the whole sky (7\u03c0 L_z / 9), in per cent, direct "
    "sun excluded; computed exactly, without sky patches: the obstructions in front of the window and above the "
    "horizon projected centrally from the point onto a cube round it, united, and the sky they hide integrated in "
    "closed form along their edges (within 0.05 points)";

inline constexpr std::string_view kSkyViewMethod =
    "the sky view factor at the face's reference point: the share of the face's view (cosine-weighted, a "
    "uniform sky) that is sky above the point's horizon and in front of the face, in per cent (100 % for a "
    "horizontal point with nothing above its horizon, 50 % for an unobstructed vertical face); computed exactly, "
    "without sky patches: the obstructions projected centrally from the point onto a cube round it, united, and "
    "the sky they hide integrated in closed form along their edges (within 0.05 points)";

// Polygons closer than this (in the drawing's units, metres), plus 1e-10
// times the point's largest coordinate, to a plane through the point are
// taken to lie in it: a window's own wall does not obstruct it whatever the
// rounding of the point, also in georeferenced coordinates.
inline constexpr double kVscPlaneTol = 1e-6;

// The VSC at point for a window whose outward normal is normal (any length
// above 0; vertical, tilted or horizontal), obstructed by every polygon of
// the groups (each polygon at least 3 vertices, its edges closed; smaller
// ones are ignored). Per cent, in [0, 39.62] for a vertical window and up to
// 100 for a horizontal one facing up; 0 for a window facing straight down.
// REQUIRES: normal is finite and not zero; coordinates finite.
double VerticalSkyComponent(const point& ref, const point& normal, std::span<const PolygonList* const> groups);

// The same for a plain list of polygons.
double VerticalSkyComponent(const point& ref, const point& normal, const std::vector<pntarr>& polygons);

// How many polygons the last call on this thread projected and united,
// after the exact culls (for tests and benchmarks).
std::size_t LastVscPolygonsUnited();

// The VSC of an unobstructed window with this outward normal, per cent.
double UnobstructedSkyComponent(const point& normal);

// Which integral of the visible sky: the vertical sky component (CIE
// overcast sky) or the sky view factor (uniform sky).
enum class SkyMeasure { Vsc, SkyView };

// The sky view factor at point on a plane with outward normal normal, per
// cent of the plane's whole view: 100 for a horizontal point facing up with
// nothing above its horizon, 50 for an unobstructed vertical plane, 0 for one
// facing straight down. Obstructions, culls and REQUIRES as for the VSC.
double SkyViewFactor(const point& ref, const point& normal, std::span<const PolygonList* const> groups);
double SkyViewFactor(const point& ref, const point& normal, const std::vector<pntarr>& polygons);

// The sky view factor of an unobstructed plane with this outward normal, per cent.
double UnobstructedSkyView(const point& normal);

// Either measure, chosen by measure.
double SkyMeasureAt(SkyMeasure measure, const point& ref, const point& normal,
                    std::span<const PolygonList* const> groups);

// Many windows against one context: the polygons are indexed once on a
// grid in plan (cells of about two polygons, blocks of 8 x 8 cells, each
// with the heights of what it holds), and each call walks the blocks and
// cells nearest first, passing over any that lie wholly below the point's
// horizon, behind the window's plane, or behind walls already taken (the
// exact culls above, bounded over the cell): a window's cost grows with
// what it can see, not with the context. The value is that of
// SkyMeasureAt over the same polygons. Polygons spanning more than 64 cells
// are offered on every call. Holds views of the lists given: they must
// outlive it, unchanged.
class SkyContext {
 public:
  explicit SkyContext(std::span<const PolygonList* const> groups);
  // As SkyMeasureAt over the context's polygons. Thread-safe.
  double At(SkyMeasure measure, const point& ref, const point& normal) const;
  double Vsc(const point& ref, const point& normal) const;
  // The same with no cull but the per-polygon tests of the window's plane
  // and the horizon, nor index: every polygon seen is united (for tests).
  double Unculled(SkyMeasure measure, const point& ref, const point& normal) const;
  // How many polygons the last call of At on this thread offered to the
  // exact method after the index (for the benchmark's counters).
  static std::size_t LastCandidates();

 private:
  static constexpr int kBlock = 8;
  struct Box3Data {
    double z0 = HUGE_VAL, z1 = -HUGE_VAL;  // lowest and highest point of the polygons in it
  };
  std::vector<PolygonView> polygons_;
  std::vector<std::uint32_t> large_;          // polygons over too many cells
  double x0_ = 0, y0_ = 0, cell_ = 1;         // the grid's corner and cell size in plan
  int nx_ = 0, ny_ = 0, bx_ = 0, by_ = 0;     // cells and blocks across x and y
  std::vector<std::uint32_t> start_, members_;  // polygons of cell c: members_[start_[c], start_[c + 1])
  std::vector<Box3Data> cellBox_, blockBox_;
};

}  // namespace umbra::assess
