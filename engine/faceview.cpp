// Where the face looks, and the shadows on it at one sun position.
#include "engine/faceview.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "core/angles.h"
#include "core/geometry.h"
#include "engine/worker.h"
#include "solar/solar.h"

namespace umbra {
namespace {

// Leaves one shadow in out for each polygon, in the group's order, after dropping whatever out
// held. S.z must not be 0. Along S = (1, 0.5, 2), a vertex at (12, 2, 4) lands on (10, 1).
void ProjectGroup(const PolygonList& group, const point& S, PolygonList& out) {
  out.clear();
  out.reserve(group.size(), group.vertices());
  for (PolygonView g : group) {
    pntarr shadow(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) shadow[i] = ProjectAlongSun(g[i], S);
    out.push_back(std::move(shadow));
  }
}

}  // namespace

std::string CompassPoint(double azimuth_deg) {
  static const char* const kPoints[16] = {"N",  "NNE", "NE", "ENE", "E",  "ESE", "SE", "SSE",
                                          "S",  "SSW", "SW", "WSW", "W",  "WNW", "NW", "NNW"};
  if (!std::isfinite(azimuth_deg)) return "";
  double a = std::fmod(azimuth_deg, 360.0);
  // fmod keeps the sign of its argument, so -90 stays -90 here and becomes 270, which is W.
  if (a < 0) a += 360.0;
  // Each sector is 22.5 degrees wide and centred on its point: 11.25 already gives 1, NNE. From
  // 348.75 up the floor gives 16, which the remainder wraps back to N.
  const int k = static_cast<int>(std::floor(a / 22.5 + 0.5)) % 16;
  return kPoints[k];
}

FaceView DescribeFace(const Site& site, const Scene& scene) {
  FaceView v;
  v.outline = scene.Surface;
  const auto toFace = [&](const point& d) {
    return DirectionInFaceFrame(d, scene.ReferencePoint, scene.TransformHist);
  };
  // the history only rotates and moves: its inverse on directions is the transpose
  const point ex = toFace({1, 0, 0}), ey = toFace({0, 1, 0}), ez = toFace({0, 0, 1});
  const point normal{ex.z, ey.z, ez.z};  // the face's +z in the drawing

  v.upX = ez.x;
  v.upY = ez.y;
  // North is the drawing's x axis turned by site.North about z, so an angle of 0 leaves north
  // along +x.
  const point north = RotatePoint(point{1, 0, 0}, site.North, axis::z);
  const point northFace = toFace(north);
  v.northX = northFace.x;
  v.northY = northFace.y;

  // Rounding can carry the z of a unit normal just past 1, where acos would return NaN.
  const double nz = std::fmax(-1.0, std::fmin(1.0, normal.z));
  v.tilt = RadToDeg(std::acos(nz));
  const point east = RotatePoint(north, -std::numbers::pi / 2, axis::z);
  const double n = normal.x * north.x + normal.y * north.y;
  const double e = normal.x * east.x + normal.y * east.y;
  // With almost no horizontal part left, atan2 would turn rounding noise into a direction.
  if (std::hypot(n, e) < 1e-9) {
    v.facingAzimuth = std::numeric_limits<double>::quiet_NaN();
  } else {
    double a = RadToDeg(std::atan2(e, n));
    if (a < 0) a += 360.0;
    // A tiny negative angle such as -1e-15 plus 360 rounds to exactly 360, which must read as 0.
    if (a >= 360.0) a -= 360.0;
    v.facingAzimuth = a;
  }
  return v;
}

ShadowSnapshot SnapshotAtSun(const Site& site, const Scene& scene, int minAltitude_deg, SampleGrid grid,
                             double altitude_deg, double azimuth_deg) {
  ShadowSnapshot s;
  s.altitude = altitude_deg;
  s.azimuth = azimuth_deg;
  s.belowMinimum = altitude_deg < minAltitude_deg;
  const point S = SunDirection(altitude_deg, azimuth_deg, FaceFrameOf(site, scene));

  // the worker's own step, so that the shares are those a run writes
  ScanContext scan;
  ShadeCounts counts;
  s.result = ShadeAtSunPosition(site, scene, grid, scan, altitude_deg, azimuth_deg, counts, s.pctA, s.pctB, s.pctTot);
  // Moved only after the shading step, which works on this grid.
  s.grid = std::move(grid);
  // With the sun in the face's plane or behind it, a ray through a vertex casts no shadow onto z =
  // 0, so both lists stay empty.
  if (S.z > 0) {
    ProjectGroup(scene.Group1, S, s.group1);
    ProjectGroup(scene.Group2, S, s.group2);
  }
  return s;
}

ShadowSnapshot SnapshotAtTime(const Site& site, const Scene& scene, int minAltitude_deg, SampleGrid grid,
                              double time) {
  double altitude = 0, azimuth = 0;
  DaylightSavingCache ds;
  CalcSun(site, ds, time, altitude, azimuth);
  ShadowSnapshot s = SnapshotAtSun(site, scene, minAltitude_deg, std::move(grid), altitude, azimuth);
  // SnapshotAtSun knows no time and leaves it 0, so it is filled in afterwards.
  s.time = time;
  return s;
}

}  // namespace umbra
