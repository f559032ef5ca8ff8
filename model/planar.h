// Triangles to planar polygons: the step of the model reader that turns a
// mesh into casting polygons. Pure geometry, no file format.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/model.h"

namespace umbra {

using Triangle = std::array<point, 3>;

struct MergeCounts {
  std::size_t degenerate = 0;  // triangles without area (after welding), dropped
};

// Merges the triangles of one object into polygons: vertices closer than
// tolerance are one vertex; triangles that share an edge (used by exactly
// two triangles of the same winding) and lie in one plane within tolerance
// become one polygon, its outer ring in the triangles' winding with the
// vertices on straight runs dropped. A region that is not a simple ring (a
// hole, two parts meeting at a vertex) stays as its triangles.
// REQUIRES: tolerance > 0, every coordinate finite.
PolygonList MergeCoplanar(const std::vector<Triangle>& triangles, double tolerance, MergeCounts& counts);

// The polygon's area and unit normal (right-hand rule on its vertex order);
// zero for a polygon without area.
struct PlanarPart {
  double area = 0.0;
  point normal;
};
PlanarPart PolygonAreaNormal(PolygonView polygon);

// The box around a model's triangles and the largest coordinate's size: the
// merging tolerance follows the model's size, and its distance from the
// origin, so that rounding of far (projected) coordinates is not taken for
// shape.
struct TriangleExtent {
  point lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double far = 0.0;
  void Add(const std::vector<Triangle>& triangles);
  double Diagonal() const;
  double MergeTolerance() const;
};

}  // namespace umbra
