// The point and the single polygon, the units everything else is built of.
#pragma once

#include <vector>

namespace umbra {

// A 3-D point or vector, in the units of the exchange files.
// The axis numbers 0, 1, 2 of the rotations name x, y, z; v(axis) reaches
// the same coordinate (a union would be undefined behaviour in C++).
struct point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  double& v(int axis) { return axis == 0 ? x : axis == 1 ? y : z; }
  double v(int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
  double& operator[](int axis) { return v(axis); }
  double operator[](int axis) const { return v(axis); }
  friend bool operator==(const point&, const point&) = default;
};

// A polygon: its vertices in order, the closing edge implied.
using pntarr = std::vector<point>;

}  // namespace umbra
