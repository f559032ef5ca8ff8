// Shading at one sun position: the sample grid over the face, the sun's
// direction in the face frame, and the scan that marks shaded sample points.
//
// Two scans mark exactly the same points: the literal one (the reference
// definition, point by point with PntInPly) and the fast one (fastscan.h).
// UMBRASCOPE_REFERENCE_SCAN=1 in the environment selects the literal scan in
// every program (engine/options.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/model.h"
#include "core/polygon_list.h"
#include "core/study.h"

namespace umbra {

// Largest number of sample columns and rows.
inline constexpr int MaxGridDivs = 46340;

// 0 below 0.0001 (and for NaN), 100 above 99.9999, pct otherwise.
double FixPct(double pct);

// Spacing (drawing units) and minimum divisions for speed setting 0..9.
struct GridSetting {
  double GridDis;
  int GridMinDiv;
};
GridSetting GridSettingFor(int speedSetting);

// Sample divisions along an extent: max(extent / GridDis, GridMinDiv)
// rounded half to even, at most MaxGridDivs.
int GridDivisions(double extent, const GridSetting& setting);

// The sample grid of a run. The flag of (Xflagpos[i], Yflagpos[j]) is
// ShadeFlags[size_t(i) * ny + j] (column by column).
struct SampleGrid {
  point SurfMin, SurfMax;
  int nx = 0, ny = 0;
  std::vector<double> Xflagpos, Yflagpos;
  std::vector<ShadeFlag> ShadeFlags;
  std::int64_t PntsInSurface = 0;

  ShadeFlag& flag(int i, int j) { return ShadeFlags[static_cast<std::size_t>(i) * ny + j]; }
  ShadeFlag flag(int i, int j) const { return ShadeFlags[static_cast<std::size_t>(i) * ny + j]; }
};

// Most sample points a run's grid may hold: 2^28 (268435456, a 256 MiB flag
// array that takes seconds to classify). A face in 1/32-inch units 1 km long
// and 100 m high gives 45000 x 4500 at speed 9, well within; only a face far
// larger than any building, or a corrupt vertex far off, reaches it.
inline constexpr std::int64_t kMaxGridPoints = std::int64_t{1} << 28;

// The largest grid this machine allows: kMaxGridPoints, or fewer so that
// the flags (one byte a point) take at most a quarter of physical memory.
std::int64_t GridPointBudget();

// Whether the grid's nx x ny points fit within budget (points).
bool GridWithinBudget(const SampleGrid& grid, std::int64_t budget);

// Positions of the columns and rows for a face (in the face frame) and a
// speed setting; ShadeFlags is not touched.
void BuildGridPositions(SampleGrid& grid, const pntarr& Surface, int speedSetting);
// Allocates ShadeFlags (nx * ny bytes) and classifies every point against
// the face: NotShaded when strictly inside, else OutsideSurface; counts
// PntsInSurface. false when the memory cannot be had.
bool ClassifyGrid(SampleGrid& grid, const pntarr& Surface);

// A direction given in the drawing's frame, carried into the face frame.
point DirectionInFaceFrame(const point& drawingDirection, const point& ReferencePoint,
                           const std::vector<TransformHistTp>& TransformHist);

// Where a face's frame lies in the drawing: the drawing's north (radians
// from +x) and the face's reference point and history. Refers to the site
// and scene it was taken from, which must outlive it.
struct FaceFrame {
  double North;
  const point& ReferencePoint;
  const std::vector<TransformHistTp>& TransformHist;
};
inline FaceFrame FaceFrameOf(const Site& site, const Scene& scene) {
  return FaceFrame{site.North, scene.ReferencePoint, scene.TransformHist};
}

// The sun's direction in the face frame for altitude and azimuth in degrees:
// built in the drawing's frame from North and carried through the history
// from the reference point. Not normalised; z <= 0 means the sun is behind
// the face. Every caller (runs, snapshots, culling, assessments) takes the
// sun from here, so that the same sun gives the same bits everywhere.
point SunDirection(double altitude_deg, double azimuth_deg, const FaceFrame& frame);

struct ShadeCounts {
  std::int64_t G1 = 0, G2 = 0, G12 = 0;
};

// Some polygons of a group, in the group's order: the ones whose indices
// pick lists (ascending), or all of them when pick is null.
struct GroupSelection {
  const PolygonList* list = nullptr;
  const std::vector<std::uint32_t>* pick = nullptr;

  // implicit: a whole group goes wherever a selection is taken
  GroupSelection(const PolygonList& all) : list(&all) {}
  GroupSelection(const PolygonList& all, const std::vector<std::uint32_t>& picked) : list(&all), pick(&picked) {}
  // The same group with the polygons picked lists.
  GroupSelection Picked(const std::vector<std::uint32_t>& picked) const {
    GroupSelection out = *this;
    out.pick = &picked;
    return out;
  }
  // Polygons in the whole group.
  std::size_t whole() const { return list->size(); }
  std::size_t size() const { return pick != nullptr ? pick->size() : whole(); }
  PolygonView operator[](std::size_t k) const { return (*list)[pick != nullptr ? (*pick)[k] : k]; }
};

// Resets the inside flags to NotShaded, projects each polygon of Group1 then
// Group2 along S onto z = 0 and marks the inside points it covers.
// REQUIRES: S.z > 0; grid classified; buffer is reused between calls.
ShadeCounts ScanLiteral(SampleGrid& grid, const GroupSelection& Group1, const GroupSelection& Group2,
                        const point& S, ShadowTp& buffer);

inline ShadeCounts ScanLiteral(SampleGrid& grid, const PolygonList& Group1, const PolygonList& Group2, const point& S,
                               ShadowTp& buffer) {
  return ScanLiteral(grid, GroupSelection(Group1), GroupSelection(Group2), S, buffer);
}

}  // namespace umbra
