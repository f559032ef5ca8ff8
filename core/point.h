// The point and the single polygon, the units everything else is built of.
#pragma once

#include <cmath>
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

  // Component by component, each a single rounding, so that code written
  // with them gives the same bits as the same sums written out.
  friend constexpr point operator+(const point& a, const point& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr point operator-(const point& a, const point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr point operator-(const point& a) { return {-a.x, -a.y, -a.z}; }
  friend constexpr point operator*(double k, const point& a) { return {k * a.x, k * a.y, k * a.z}; }
  friend constexpr point operator*(const point& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
};

// a . b, summed x, y, z in that order.
constexpr double dot(const point& a, const point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// a x b (right-handed).
constexpr point cross(const point& a, const point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The length of a, sqrt(a . a).
inline double norm(const point& a) { return std::sqrt(dot(a, a)); }

// A polygon: its vertices in order, the closing edge implied.
using pntarr = std::vector<point>;

}  // namespace umbra
