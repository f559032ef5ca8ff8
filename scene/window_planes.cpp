#include "scene/window_planes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/planar.h"

namespace umbra {
namespace {

point Unit(const point& a) {
  const double len = norm(a);
  return len > 0 ? a * (1 / len) : a;
}

// Parallel within about 2 degrees, either way round.
constexpr double kParallelCos = 0.9994;

}  // namespace

std::optional<WindowPlanes> FindWindowPlanes(const PolygonList& own, const std::array<double, 2>& middle,
                                             const std::vector<const PolygonList*>& hosts,
                                             const WindowSize& stated) {
  double largest = 0;
  for (PolygonView poly : own) largest = std::max(largest, PolygonAreaNormal(poly).area);
  if (!(largest > 0)) return std::nullopt;
  std::optional<PolygonView> glazing;
  double bestOut = -DBL_MAX;
  point n;
  for (PolygonView poly : own) {
    const PlanarPart part = PolygonAreaNormal(poly);
    if (!(part.area > 0) || part.area < largest * (1 - 1e-6)) continue;
    point centre;
    for (const point& p : poly) centre = centre + p;
    centre = centre * (1.0 / static_cast<double>(poly.size()));
    for (const double sign : {1.0, -1.0}) {
      const double outward = sign * (part.normal.x * (centre.x - middle[0]) + part.normal.y * (centre.y - middle[1]));
      if (outward > bestOut) {
        bestOut = outward;
        glazing = poly;
        n = part.normal * sign;
      }
    }
  }
  if (!glazing) return std::nullopt;
  WindowPlanes w;
  w.normal = n;
  // the width runs horizontally; a window lying flat takes the x axis's direction
  w.across = std::fabs(n.z) < 0.999 ? Unit(cross(point{0, 0, 1}, n)) : Unit(cross(n, cross(point{1, 0, 0}, n)));
  w.up = cross(n, w.across);
  const point origin = (*glazing)[0];
  double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
  for (PolygonView poly : own) {
    for (const point& p : poly) {
      const point d = p - origin;
      const double c[2] = {dot(d, w.across), dot(d, w.up)};
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], c[a]);
        hi[a] = std::max(hi[a], c[a]);
      }
    }
  }
  // the file's stated size, where it differs, centred on the geometry's middle
  {
    const double geometrySize = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const std::optional<double> want[2] = {stated.width, stated.height};
    for (int a = 0; a < 2; ++a) {
      if (!want[a] || !(*want[a] > 0) || std::fabs(*want[a] - (hi[a] - lo[a])) <= 1e-4 * geometrySize) continue;
      const double mid = (lo[a] + hi[a]) / 2;
      lo[a] = mid - *want[a] / 2;
      hi[a] = mid + *want[a] / 2;
      w.sizeFromOverall = true;
    }
  }
  const auto at = [&](double s, double t) { return origin + (w.across * s + w.up * t); };
  w.outline = {at(lo[0], lo[1]), at(hi[0], lo[1]), at(hi[0], hi[1]), at(lo[0], hi[1])};
  w.centre = at((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2);
  w.width = hi[0] - lo[0];
  w.height = hi[1] - lo[1];
  const double size = std::max(w.width, w.height);
  const double tolerance = 1e-4 * size;

  // the glazing's inner side: the farthest in of the object's largest polygons parallel to it
  for (PolygonView poly : own) {
    const PlanarPart part = PolygonAreaNormal(poly);
    if (!(part.area > 0) || part.area < largest * (1 - 1e-6) || std::fabs(dot(part.normal, n)) < kParallelCos) continue;
    w.innerOffset = std::min(w.innerOffset, dot(poly[0] - origin, n));
  }

  // the facade: host faces parallel to the glazing, level with it or in front, reaching the outline
  const double margin = size / 10;
  for (const PolygonList* list : hosts) {
    for (PolygonView poly : *list) {
      const PlanarPart part = PolygonAreaNormal(poly);
      if (!(part.area > 0) || std::fabs(dot(part.normal, n)) < kParallelCos) continue;
      const double d = dot(poly[0] - origin, n);
      if (d < -tolerance || d > size) continue;
      double plo[2] = {DBL_MAX, DBL_MAX}, phi[2] = {-DBL_MAX, -DBL_MAX};
      for (const point& p : poly) {
        const point q = p - origin;
        const double c[2] = {dot(q, w.across), dot(q, w.up)};
        for (int a = 0; a < 2; ++a) {
          plo[a] = std::min(plo[a], c[a]);
          phi[a] = std::max(phi[a], c[a]);
        }
      }
      bool reaches = true;
      for (int a = 0; a < 2; ++a) reaches = reaches && plo[a] <= hi[a] + margin && phi[a] >= lo[a] - margin;
      if (!reaches) continue;
      w.facadeOffset = std::max(w.facadeOffset.value_or(0.0), std::max(d, 0.0));
    }
  }
  return w;
}

}  // namespace umbra
