// Shadow plans: the site seen from above with the shadow that the existing
// buildings (group 1) cast on the ground and the shadow that the proposal
// (group 2) adds, for one sun position at a time.
//
// Method. Every casting polygon, cut to the part at or above the ground
// plane z = ground_z, is projected along the sun's direction onto that plane
// (an affine map, so a simple polygon stays simple) and the projections are
// united. What the buildings cover seen from above (the vertical projection
// of their polygons) is not shadow on the ground and is taken away; shadow
// falling on roofs is not drawn. Existing shadow E = union(group 1) minus
// plan(group 1); with the proposal W = union(groups 1 and 2) minus
// plan(groups 1 and 2); new shadow N = W minus E. Every result is cut to the
// plan's extent, a rectangle stated with the plan, so that a sun near the
// horizon gives long but finite shadows.
//
// Clipping library: Clipper (libpolyclipping), as the vertical sky component
// already uses: robust unions and differences of many overlapping polygons
// on integer coordinates, with no failure on touching or coincident edges.
// Coordinates are rounded to a grid of 1 mm when the scene's unit is known
// (1/1000 of a unit otherwise), taken from the extent's centre: a 1 mm grid
// keeps a 1,000 km extent inside Clipper's fast 30-bit range, and moves any
// shadow edge by at most 0.71 mm, so an area is off by at most its outline's
// length times 0.71 mm (0.07 m² for a 100 m outline).
//
// Errors: this layer takes checked values and returns plain values; a sun
// below (or on) the horizon gives empty shadows with sunUp false.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/point.h"
#include "core/polygon_list.h"

namespace umbra::plans {

// A region of the ground plane as rings of (x, y) points (z is the ground
// height): outer rings counter-clockwise seen from above, holes clockwise,
// so that the region's area is the sum of the rings' signed areas.
using Rings = std::vector<pntarr>;

// Signed area of one ring (x, y only), counter-clockwise positive.
double RingArea(PolygonView ring);
// The area of a region: the sum of its rings' signed areas.
double RegionArea(const Rings& region);

// A named area of the ground (a garden, a park): its outline seen from above.
struct NamedArea {
  std::string name;
  Rings outline;  // as Rings; built by AreaFromPolygons for a selection of polygons
};

// The plan view (union of the vertical projections) of polygons, as Rings.
Rings AreaFromPolygons(const PolygonList& polygons);

// An axis-aligned rectangle of the ground, scene units.
struct Extent {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  double width() const { return xmax - xmin; }
  double height() const { return ymax - ymin; }
};

struct PlanSetup {
  PolygonList existing;  // group 1
  PolygonList proposal;  // group 2
  std::vector<NamedArea> areas;
  double ground_z = 0;  // the ground plane's height, scene units
  double north_rad = 0;  // the drawing angle of true north, counter-clockwise from +x
  Extent extent;        // every shadow is cut to it; REQUIRES: width and height > 0
  // Integer steps per scene unit for the clipping (1,000 for metres: 1 mm).
  // REQUIRES: > 0, and extent * units_per_step within 2^62.
  double steps_per_unit = 1000;
};

// The default height of the ground: the lowest z of group 1, else of group
// 2, else 0.
double DefaultGroundZ(const PolygonList& existing, const PolygonList& proposal);

// The default extent: the plan bounds of both groups and the areas, grown on
// every side by margin_factor times the tallest point's height above the
// ground (so a shadow up to that many heights long is drawn whole: 6 gives
// suns above 9.46 degrees), and by at least 1 unit.
Extent DefaultExtent(const PolygonList& existing, const PolygonList& proposal, const std::vector<NamedArea>& areas,
                     double ground_z, double margin_factor);

// Integer steps per scene unit for 1 mm, from metres per unit (0 unknown:
// 1,000 steps per unit).
double StepsPerUnit(double unit_m);

struct AreaShadow {
  std::string name;
  double area = 0;                    // scene units squared
  double before = 0, after = 0;       // shares in shadow, 0..1 (existing; existing + new)
};

struct ShadowPlan {
  double altitude_deg = 0, azimuth_deg = 0;  // the sun's position (azimuth clockwise from true north)
  bool sunUp = false;                        // altitude above 0: otherwise no shadow is drawn
  Rings existing;  // shadow of group 1 on the ground
  Rings added;     // shadow that group 2 adds
  double existingArea = 0, addedArea = 0;  // scene units squared
  bool clipped = false;  // some shadow reaches the extent's edge (it is cut there)
  std::vector<AreaShadow> areas;  // one per named area, in the setup's order
};

// Plans for one scene: what does not change with the sun (the buildings'
// plans, the areas) is prepared once.
class ShadowPlanner {
 public:
  explicit ShadowPlanner(PlanSetup setup);
  // The plan for a sun at altitude and azimuth (degrees; azimuth clockwise
  // from true north). Thread-safe.
  ShadowPlan Plan(double altitude_deg, double azimuth_deg) const;

  const PlanSetup& setup() const { return setup_; }
  const Rings& existingPlan() const { return existingPlanRings_; }  // group 1 seen from above
  const Rings& proposalPlan() const { return proposalPlanRings_; }  // group 2 seen from above

 private:
  struct Impl;
  PlanSetup setup_;
  Rings existingPlanRings_, proposalPlanRings_;
  std::shared_ptr<const Impl> impl_;
};

// The exact shaded shares of a face, without a sample grid: the face lies
// in the plane z = 0 (the engine's face frame) and the sun's direction S
// points from the face towards the sun. Each casting polygon's part in front
// of the face (z >= 0) is projected along S onto the plane, the projections
// of each group are united and cut to the face (Clipper, on a grid of 2^-28
// of the face's largest extent about its centre, so a share is off by at
// most the shadow outline's length in face extents times 2^-28 x 0.71), and
// their areas taken over the face's. The face's own polygon may be concave;
// its holes are not kept (a face is one ring).
struct FaceShares {
  double group1 = 0, group2 = 0, both = 0;  // fractions of the face's area, 0..1
};
// REQUIRES: S.z > 0; the face has an area.
FaceShares ExactFaceShares(PolygonView face, const PolygonList& group1, const PolygonList& group2, const point& S);

}  // namespace umbra::plans
