// Angle units: degrees to radians and back. Names carry their unit as a
// suffix (altitude_deg, lat_rad) wherever both units are about.
#pragma once

#include <numbers>

namespace umbra {

inline constexpr double kDegToRad = std::numbers::pi / 180.0;  // 0.017453292519943295
inline constexpr double kRadToDeg = 180.0 / std::numbers::pi;  // 57.29577951308232

static_assert(kDegToRad == 0.017453292519943295 && kRadToDeg == 57.29577951308232);

// The one conversion each way: every path that must agree to the bit (a
// run's row, a snapshot, an assessment at the same sun) goes through these.
constexpr double DegToRad(double deg) { return deg * kDegToRad; }
constexpr double RadToDeg(double rad) { return rad * kRadToDeg; }

}  // namespace umbra
