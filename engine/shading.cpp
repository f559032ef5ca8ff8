// The sample grid, the sun's direction in the face frame, and the literal
// (reference) shadow scan.
#include "engine/shading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "core/angles.h"
#include "core/geometry.h"

namespace umbra {
namespace {

// Target spacing in drawing units and minimum divisions, by speed setting.
constexpr GridSetting kSpeedTable[10] = {
    {192, 100}, {156, 123}, {128, 150}, {92, 184}, {72, 225},
    {58, 275},  {48, 340},  {39, 415},  {32, 500}, {28, 650},
};

// Rounds a non-negative value to the nearest integer, halves to the even one,
// whatever the floating-point rounding mode is.
double RoundHalfEven(double q) {
  // Both the floor and the difference are exact for values of this size, so a tie is recognised
  // exactly: 2.5 stays at 2 because 2 is even, and 3.5 goes up to 4.
  const double fl = std::floor(q);
  const double diff = q - fl;
  if (diff > 0.5) return fl + 1.0;
  if (diff < 0.5) return fl;
  return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
}

// Puts each position at the centre of one of n equal cells, by repeated addition. IndexRange
// searches these values by bisection, so they must never decrease; a zero extent gives n copies of
// lo.
void Positions(std::vector<double>& pos, double lo, double extent, int n) {
  pos.assign(static_cast<size_t>(n), 0.0);
  if (n == 0) return;
  const double div = extent / n;
  pos[0] = lo + div / 2;
  for (int i = 1; i < n; ++i) pos[static_cast<size_t>(i)] = pos[static_cast<size_t>(i) - 1] + div;
}

// Projects g along S onto z = 0 into shadow.ply and returns whether its box
// meets the face's box (plymin, plymax receive the box).
bool ProjectPolygon(PolygonView g, const point& S, ShadowTp& shadow, const SampleGrid& grid,
                    point& plymin, point& plymax) {
  // An empty polygon has no box, so plymin and plymax keep their former values here; callers must
  // skip the polygon on false.
  if (g.empty()) return false;
  shadow.ply.resize(g.size());
  for (size_t i = 0; i < g.size(); ++i) shadow.ply[i] = ProjectAlongSun(g[i], S);
  ply_extent(shadow.ply, plymin, plymax);
  return grid.SurfMax.x >= plymin.x && grid.SurfMin.x <= plymax.x &&
         grid.SurfMax.y >= plymin.y && grid.SurfMin.y <= plymax.y;
}

// Indices [first, last) of the increasing positions within [lo, hi].
void IndexRange(const std::vector<double>& pos, double lo, double hi, int& first, int& last) {
  // Both ends are inclusive: with positions 0.5, 1.5, 2.5 and the interval [1.5, 2.5], first is 1
  // and last is 3.
  first = static_cast<int>(std::lower_bound(pos.begin(), pos.end(), lo) - pos.begin());
  last = static_cast<int>(std::upper_bound(pos.begin(), pos.end(), hi) - pos.begin());
  if (last < first) last = first;
}

}  // namespace

double FixPct(double pct) {
  if (!(pct >= 0.0001)) return 0.0;
  if (pct > 99.9999) return 100.0;
  return pct;
}

GridSetting GridSettingFor(int speedSetting) {
  // Speeds outside the table take its nearest end, so -1 reads row 0 and 12 reads row 9.
  return kSpeedTable[std::clamp(speedSetting, 0, 9)];
}

int GridDivisions(double extent, const GridSetting& setting) {
  double q = extent / setting.GridDis;
  if (!(q > setting.GridMinDiv)) q = setting.GridMinDiv;  // NaN too
  // The cap comes before the cast because converting an infinite or too large double to int is
  // undefined.
  if (q >= MaxGridDivs) return MaxGridDivs;
  return static_cast<int>(RoundHalfEven(q));
}

std::int64_t GridPointBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kMaxGridPoints;  // unknown: the fixed cap alone
  // Worked in double so that the byte count can't overflow. With 512 MiB of memory the quarter is
  // 134217728 points; from 1 GiB upwards the fixed cap decides.
  const double quarter = static_cast<double>(pages) * static_cast<double>(pageSize) / 4;
  return quarter < static_cast<double>(kMaxGridPoints) ? static_cast<std::int64_t>(quarter) : kMaxGridPoints;
}

bool GridWithinBudget(const SampleGrid& grid, std::int64_t budget) {
  // Widened before multiplying, since nx * ny may exceed int.
  return static_cast<std::int64_t>(grid.nx) * grid.ny <= budget;
}

void BuildGridPositions(SampleGrid& grid, const pntarr& Surface, int speedSetting) {
  if (Surface.empty()) {
    grid.SurfMin = grid.SurfMax = point{};
    grid.nx = grid.ny = 0;
    grid.Xflagpos.clear();
    grid.Yflagpos.clear();
    return;
  }
  ply_extent(Surface, grid.SurfMin, grid.SurfMax);
  const GridSetting setting = GridSettingFor(speedSetting);
  const double xext = grid.SurfMax.x - grid.SurfMin.x;
  const double yext = grid.SurfMax.y - grid.SurfMin.y;
  // Each axis is divided on its own, so cells need not be square: a 200 x 100 face at speed 0 gets
  // 100 divisions both ways, with cells 2 wide and 1 high.
  grid.nx = GridDivisions(xext, setting);
  grid.ny = GridDivisions(yext, setting);
  Positions(grid.Xflagpos, grid.SurfMin.x, xext, grid.nx);
  Positions(grid.Yflagpos, grid.SurfMin.y, yext, grid.ny);
}

// Needs BuildGridPositions first, as it reads nx, ny and both position arrays. On failure the
// flags are left empty and PntsInSurface is 0.
bool ClassifyGrid(SampleGrid& grid, const pntarr& Surface) {
  grid.PntsInSurface = 0;
  // Free the old flags first so that a rebuild never holds two grids.
  std::vector<ShadeFlag>().swap(grid.ShadeFlags);
  try {
    grid.ShadeFlags.resize(static_cast<size_t>(grid.nx) * static_cast<size_t>(grid.ny),
                           OutsideSurface);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (int i = 0; i < grid.nx; ++i) {
    for (int j = 0; j < grid.ny; ++j) {
      const point p{grid.Xflagpos[static_cast<size_t>(i)], grid.Yflagpos[static_cast<size_t>(j)], 0.0};
      // Only 1 counts as inside, so a point on the face's edge stays outside; ScanLiteral, in
      // contrast, takes a point on a shadow's edge (0) as covered.
      if (PntInPly(p, Surface) == 1) {
        grid.flag(i, j) = NotShaded;
        ++grid.PntsInSurface;
      }
    }
  }
  return true;
}

point DirectionInFaceFrame(const point& drawingDirection, const point& ReferencePoint,
                           const std::vector<TransformHistTp>& TransformHist) {
  // carried as the point ReferencePoint + direction, so that the moves of
  // the history cancel out
  point refpoint = ReferencePoint;
  // Tip and base go through identical steps. With direction (1, 0, 0) and reference (1, 2, 3) the
  // tip starts at (2, 2, 3); a move shifts both points alike, while rotations turn the difference
  // between them.
  point SunPoint = MovePoint(drawingDirection, refpoint);  // the direction's tip
  for (const TransformHistTp& h : TransformHist) {
    switch (h.transform) {
      case TransformTp::rotate:
        SunPoint = RotatePoint(SunPoint, h.ang, h.axis);
        refpoint = RotatePoint(refpoint, h.ang, h.axis);
        break;
      case TransformTp::rotateRel:
        SunPoint = RotatePointRel(SunPoint, h.relpnt, h.ang, h.axis);
        refpoint = RotatePointRel(refpoint, h.relpnt, h.ang, h.axis);
        break;
      case TransformTp::Move:
        SunPoint = MovePoint(SunPoint, h.vect);
        refpoint = MovePoint(refpoint, h.vect);
        break;
    }
  }
  return point{SunPoint.x - refpoint.x, SunPoint.y - refpoint.y, SunPoint.z - refpoint.z};
}

point SunDirection(double altitude_deg, double azimuth_deg, const FaceFrame& frame) {
  // The horizontal part has length 1, so z is the tangent of the altitude: 45 degrees gives (1, 0,
  // 1). The turns about z leave that height alone.
  point SunPoint{1.0, 0.0, std::tan(DegToRad(altitude_deg))};
  SunPoint = RotatePoint(SunPoint, frame.North, axis::z);
  // Azimuth is subtracted from North: with north on +y, an azimuth of 90 degrees brings the sun
  // back to +x.
  SunPoint = RotatePoint(SunPoint, -DegToRad(azimuth_deg), axis::z);
  return DirectionInFaceFrame(SunPoint, frame.ReferencePoint, frame.TransformHist);
}

ShadeCounts ScanLiteral(SampleGrid& grid, const GroupSelection& Group1, const GroupSelection& Group2,
                        const point& S, ShadowTp& buffer) {
  ShadeCounts c;
  for (ShadeFlag& f : grid.ShadeFlags)
    if (f != OutsideSurface) f = NotShaded;

  point plymin, plymax;
  int i0 = 0, i1 = 0, j0 = 0, j1 = 0;
  for (std::size_t k = 0; k < Group1.size(); ++k) {
    const PolygonView g = Group1[k];
    // Each projection overwrites buffer.ply and the box, so a polygon must be scanned completely
    // before the next is projected.
    if (!ProjectPolygon(g, S, buffer, grid, plymin, plymax)) continue;
    IndexRange(grid.Xflagpos, plymin.x, plymax.x, i0, i1);
    IndexRange(grid.Yflagpos, plymin.y, plymax.y, j0, j1);
    for (int i = i0; i < i1; ++i) {
      const double px = grid.Xflagpos[static_cast<size_t>(i)];
      for (int j = j0; j < j1; ++j) {
        ShadeFlag& f = grid.flag(i, j);
        // Testing the flag first skips outside points and those already shaded, so overlapping
        // polygons of the group count a point once.
        if (f == NotShaded &&
            PntInPly(point{px, grid.Yflagpos[static_cast<size_t>(j)], 0.0}, buffer.ply) >= 0) {
          f = ShadedG1;
          ++c.G1;
        }
      }
    }
  }

  // G12 counts points shaded by either group. It starts from G1, and group 2 adds only points
  // still unshaded: 5000 and 5000 with 2500 shared give 7500.
  c.G12 = c.G1;

  const std::int64_t N = grid.PntsInSurface;
  for (std::size_t k = 0; k < Group2.size(); ++k) {
    const PolygonView g = Group2[k];
    // Once group 2 shades every inside point nothing can change.
    if (c.G2 >= N) break;
    if (!ProjectPolygon(g, S, buffer, grid, plymin, plymax)) continue;
    IndexRange(grid.Xflagpos, plymin.x, plymax.x, i0, i1);
    IndexRange(grid.Yflagpos, plymin.y, plymax.y, j0, j1);
    for (int i = i0; i < i1 && c.G2 < N; ++i) {
      const double px = grid.Xflagpos[static_cast<size_t>(i)];
      for (int j = j0; j < j1 && c.G2 < N; ++j) {
        ShadeFlag& f = grid.flag(i, j);
        // ShadedG2 and ShadedG12 mark points already counted for group 2, so G2 can't exceed N and
        // the loops may stop on reaching it.
        if ((f == NotShaded || f == ShadedG1) &&
            PntInPly(point{px, grid.Yflagpos[static_cast<size_t>(j)], 0.0}, buffer.ply) >= 0) {
          ++c.G2;
          if (f == NotShaded) {
            f = ShadedG2;
            ++c.G12;
          } else {
            f = ShadedG12;
          }
        }
      }
    }
  }
  return c;
}

}  // namespace umbra
