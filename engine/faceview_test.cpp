/*
 * Checks compass naming, the description of a face seen from its studied side, and the shadow
 * snapshot for one sun position. The face tests fill a Study through one helper, which ends in
 * PrepareGeometry, and only then call DescribeFace, so they read prepared geometry. The snapshot
 * test also builds a sample grid from the prepared surface and compares the drawn shadow with the
 * projected north and the shares with the grid's flags.
 */
#include "engine/faceview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/geometry.h"
#include "engine/prepare.h"
#include "engine/worker.h"

namespace umbra {
namespace {

// Each name covers 22.5 degrees centred on its direction, so N gives way to NNE at 11.25, between
// the 11.2 and 11.3 cases. Angles outside 0 to 360 wrap: -90 is 270 and 765 is 45.
TEST(CompassPoint, SixteenPoints) {
  const struct {
    double az;
    const char* name;
  } cases[] = {{0, "N"},      {11.2, "N"},   {11.3, "NNE"}, {90, "E"},   {180, "S"},
               {202.5, "SSW"}, {-90, "W"},   {359, "N"},    {720 + 45, "NE"}};
  for (const auto& c : cases) EXPECT_EQ(CompassPoint(c.az), c.name) << c.az;
  EXPECT_EQ(CompassPoint(NAN), "");
}

// Drawing with +y north; a 4 m x 3 m face, prepared as a run prepares it.
void Face(Study& rs, const pntarr& surface, const point& side) {
  rs.Latitude = -33.87;
  rs.Longitude = 151.21;
  rs.TimeZone = 10;
  rs.North = halfpi;
  rs.Surface = surface;
  rs.SurfaceSide = side;
  PrepareGeometry(rs, false, "");
}

TEST(DescribeFace, WhereTheStudiedSideLooks) {
  const pntarr wallXZ = {point{0, 0, 0}, point{4000, 0, 0}, point{4000, 0, 3000}, point{0, 0, 3000}};
  const pntarr wallYZ = {point{0, 0, 0}, point{0, 4000, 0}, point{0, 4000, 3000}, point{0, 0, 3000}};
  const pntarr roof = {point{0, 0, 0}, point{4000, 0, 0}, point{4000, 3000, 0}, point{0, 3000, 0}};
  const struct {
    const char* name;
    pntarr surface;
    point side;
    double azimuth;  // NaN: horizontal
    double tilt;
    // A unit vector keeps length 1 when it lies in the face and shrinks to 0 when perpendicular to
    // it, so north vanishes on wallXZ and up on the roof.
    double up, north;  // lengths of the projected up and north
  } cases[] = {
      {"wall looking south", wallXZ, point{2000, -500, 1000}, 180, 90, 1, 0},
      {"wall looking north", wallXZ, point{2000, 500, 1000}, 0, 90, 1, 0},
      {"wall looking east", wallYZ, point{500, 2000, 1000}, 90, 90, 1, 1},
      {"wall looking west", wallYZ, point{-500, 2000, 1000}, 270, 90, 1, 1},
      {"roof looking up", roof, point{2000, 1500, 500}, NAN, 0, 0, 1},
      {"soffit looking down", roof, point{2000, 1500, -500}, NAN, 180, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Study rs;
    Face(rs, c.surface, c.side);
    const FaceView v = DescribeFace(rs);
    // NaN fails every EXPECT_NEAR, so horizontal faces need their own check.
    if (std::isnan(c.azimuth)) {
      EXPECT_TRUE(std::isnan(v.facingAzimuth)) << v.facingAzimuth;
    } else {
      // 0 and 360 are the same direction
      EXPECT_NEAR(std::remainder(v.facingAzimuth - c.azimuth, 360.0), 0.0, 1e-6);
    }
    EXPECT_NEAR(v.tilt, c.tilt, 1e-6);
    EXPECT_NEAR(std::hypot(v.upX, v.upY), c.up, 1e-9);
    EXPECT_NEAR(std::hypot(v.northX, v.northY), c.north, 1e-9);
    ASSERT_EQ(v.outline.size(), 4u);
    for (const point& p : v.outline) EXPECT_NEAR(p.z, 0.0, 1e-6);
  }
}

TEST(Snapshot, ShadowOfACanopyOnARoof) {
  Study rs;
  Face(rs, {point{0, 0, 0}, point{4000, 0, 0}, point{4000, 4000, 0}, point{0, 4000, 0}},
                     point{2000, 2000, 500});
  // the canopy is added after preparation, in the face frame the roof already has
  rs.Group1 = {{point{0, 0, 1000}, point{2000, 0, 1000}, point{2000, 2000, 1000}, point{0, 2000, 1000}}};
  const int minAltitude = 10;
  SampleGrid grid;
  ScanContext scan;
  ASSERT_TRUE(BuildRunGrid(grid, rs.Surface, 2, scan));

  // sun at 45 degrees in the north: the shadow falls 1000 to the south of the canopy
  const FaceView v = DescribeFace(rs);
  ShadowSnapshot s = SnapshotAtSun(rs, rs, minAltitude, grid, 45, 0);
  ASSERT_EQ(s.result, TProcessResult::ProcessOK);
  EXPECT_FALSE(s.belowMinimum);
  // Must stop on failure, as the lines below index the first polygon.
  ASSERT_EQ(s.group1.size(), 1u);
  EXPECT_TRUE(s.group2.empty());
  const point shift{s.group1[0][0].x - rs.Group1[0][0].x, s.group1[0][0].y - rs.Group1[0][0].y, 0};
  // At 45 degrees the 1000 height casts a shadow 1000 long; scaling the projected north keeps the
  // check independent of how the face frame is turned.
  EXPECT_NEAR(shift.x, -1000 * v.northX, 1e-6);
  EXPECT_NEAR(shift.y, -1000 * v.northY, 1e-6);
  for (const point& p : s.group1[0]) EXPECT_EQ(p.z, 0.0);
  // the shares are the worker's for the same step
  EXPECT_GT(s.pctA, 0);
  // Group 2 is empty, so the union of both groups is group 1 alone.
  EXPECT_EQ(s.pctA, s.pctTot);
  std::int64_t shaded = 0;
  for (ShadeFlag f : s.grid.ShadeFlags) shaded += f == ShadedG1;
  EXPECT_NEAR(100.0 * shaded / s.grid.PntsInSurface, s.pctA, 1e-9);

  const ShadowSnapshot low = SnapshotAtSun(rs, rs, minAltitude, s.grid, 5, 0);
  EXPECT_TRUE(low.belowMinimum);
  // A sun below the horizon is behind this upward face, so no outline is expected.
  const ShadowSnapshot behind = SnapshotAtSun(rs, rs, minAltitude, s.grid, -20, 0);
  EXPECT_EQ(behind.result, TProcessResult::WrongFace);
  EXPECT_TRUE(behind.group1.empty());
}

}  // namespace
}  // namespace umbra
