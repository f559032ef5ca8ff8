#include "bench/scene.h"

#include <sys/resource.h>

#include <cstdint>

#include "core/geometry.h"
#include "engine/prepare.h"

namespace umbra::bench {
namespace {

point M(double x, double y, double z) {
  return point{x * kUnitsPerMetre, y * kUnitsPerMetre, z * kUnitsPerMetre};
}

// The four walls and the roof of a box standing on z = base (metres).
void AddBox(PolygonList& g, double x0, double x1, double y0, double y1, double base, double h) {
  const double top = base + h;
  g.push_back({M(x0, y0, base), M(x1, y0, base), M(x1, y0, top), M(x0, y0, top)});
  g.push_back({M(x1, y0, base), M(x1, y1, base), M(x1, y1, top), M(x1, y0, top)});
  g.push_back({M(x1, y1, base), M(x0, y1, base), M(x0, y1, top), M(x1, y1, top)});
  g.push_back({M(x0, y1, base), M(x0, y0, base), M(x0, y0, top), M(x0, y1, top)});
  g.push_back({M(x0, y0, top), M(x1, y0, top), M(x1, y1, top), M(x0, y1, top)});
}

// A fixed linear congruential sequence: the scene is the same on every machine.
class Lcg {
 public:
  double Next(double lo, double hi) {
    state_ = state_ * 1664525u + 1013904223u;
    return lo + (hi - lo) * (static_cast<double>(state_ >> 8) / 16777216.0);
  }

 private:
  std::uint32_t state_ = 20260601u;
};

}  // namespace

void BuildStudyScene(Study& rs) {
  rs.Country = "Australia";
  rs.City = "Sydney";
  rs.Latitude = -33.87;
  rs.Longitude = 151.21;
  rs.TimeZone = 10;
  rs.useDS = true;
  rs.DS_Start_Ndx = 7;  // First Sunday in October
  rs.DS_End_Ndx = 2;    // First Sunday in April
  rs.North = halfpi;    // the drawing's +y is north
  rs.RealSize = 8;

  // the facade: 12 m wide, 3 m high, first floor, in the plane y = 0, facing north
  rs.Surface = {M(0, 0, 3), M(12, 0, 3), M(12, 0, 6), M(0, 0, 6)};
  rs.SurfaceSide = M(6, 1, 4.5);

  Lcg rnd;
  rs.Group1.clear();
  // six rows across the street; the first leaves the new tower's lot free
  for (int row = 0; row < 6; ++row) {
    const double y0 = 20 + 25 * row;
    for (double x0 = -400; x0 < 400; x0 += 10) {
      if (row == 0 && x0 >= -10 && x0 < 30) continue;
      AddBox(rs.Group1, x0, x0 + 8, y0, y0 + 15, 0, rnd.Next(6, 30));
    }
  }
  // the facade's own side of the street: neighbours beside it and a row behind
  for (double x0 = -400; x0 < 400; x0 += 10) {
    if (!(x0 + 8 > -1 && x0 < 13)) AddBox(rs.Group1, x0, x0 + 8, -15, 0, 0, rnd.Next(6, 30));
    AddBox(rs.Group1, x0, x0 + 8, -40, -25, 0, rnd.Next(6, 30));
  }

  // the new tower: 20 floors of three boxes, stepping back as it rises
  rs.Group2.clear();
  for (int floor = 0; floor < 20; ++floor) {
    const double y0 = 20 + 0.25 * floor;
    for (int part = 0; part < 3; ++part)
      AddBox(rs.Group2, 8.0 * part, 8.0 * part + 8, y0, 35, 3.0 * floor, 3);
  }
}

std::unique_ptr<Study> PreparedStudyScene() {
  auto rs = std::make_unique<Study>();
  BuildStudyScene(*rs);
  PrepareGeometry(*rs, false, "");
  return rs;
}

RunPlan YearPlan(int speedSetting, DateFrequency frequency) {
  RunPlan plan;
  plan.startDate = EncodeDate(2021, 1, 1);
  plan.stopDate = EncodeDate(2021, 12, 31);
  plan.frequency = frequency;
  plan.step_min = 15;
  plan.minAltitude_deg = 1;
  plan.SpeedSetting = speedSetting;
  return plan;
}

std::vector<std::pair<double, double>> StudySunPositions() {
  std::vector<std::pair<double, double>> out;
  for (double altitude : {10.0, 20.0, 35.0, 50.0, 65.0})
    for (double azimuth : {45.0, 0.0, 315.0}) out.emplace_back(altitude, azimuth);
  return out;
}

double PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace umbra::bench
