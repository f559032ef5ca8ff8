// Solstices and equinoxes: the mean instant from the polynomials for the
// years 1000..3000, corrected by 24 periodic terms.
//
// Source: Jean Meeus, Astronomical Algorithms, 2nd ed. (1998), chapter 27,
// Table 27.B (mean instants) and Table 27.C (periodic terms), pp. 178-179.
// kPeriodicA, kPeriodicB and kPeriodicC are Table 27.C's columns A, B
// (degrees) and C (degrees per Julian century), in the table's order.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/angles.h"
#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra {
namespace {

constexpr std::array<int, 24> kPeriodicA = {485, 203, 199, 182, 156, 136, 77, 74, 70, 58, 52, 50,
                                            45,  44,  29,  18,  17,  16,  14, 12, 12, 12, 9,  8};

constexpr std::array<double, 24> kPeriodicB = {324.96, 337.23, 342.08, 27.85,  73.14,  171.52, 222.54, 296.72,
                                               243.58, 119.81, 297.17, 21.02,  247.54, 325.15, 60.93,  155.12,
                                               288.79, 198.04, 199.76, 95.39,  287.11, 320.81, 227.73, 15.45};

constexpr std::array<double, 24> kPeriodicC = {
    1934.136,  32964.467, 20.186,    445267.112, 45036.886, 22518.443, 65928.934, 3034.906,
    9037.513,  33718.147, 150.678,   2281.226,   29929.562, 31555.956, 4443.417,  67555.328,
    4562.452,  62894.029, 31436.921, 14577.848,  31931.756, 34777.259, 1222.114,  16859.074};


// The polynomials hold for 1000..3000; the window's pickers start in 2020.
constexpr int kFirstYear = 2020;
constexpr int kLastYear = 3000;

}  // namespace

double calcInitial(KeyDateTp k, int year) {
  const double Y = (year - 2000) / 1000.0;
  const double Y2 = Y * Y;
  const double Y3 = Y2 * Y;
  const double Y4 = Y3 * Y;
  switch (k) {
    case KeyDateTp::SummerSolstice:
      return 2451900.05952 + 365242.74049 * Y - 0.06223 * Y2 - 0.00823 * Y3 + 0.00032 * Y4;
    case KeyDateTp::AutumnEquinox:
      return 2451623.80984 + 365242.37404 * Y + 0.05169 * Y2 - 0.00411 * Y3 - 0.00057 * Y4;
    case KeyDateTp::WinterSolstice:
      return 2451716.56767 + 365241.62603 * Y + 0.00325 * Y2 + 0.00888 * Y3 - 0.00030 * Y4;
    case KeyDateTp::SpringEquinox:
      return 2451810.21715 + 365242.01767 * Y - 0.11575 * Y2 + 0.00337 * Y3 + 0.00078 * Y4;
  }
  return 0.0;
}

double periodic24(double T) {
  double S = 0.0;
  for (std::size_t i = 0; i < kPeriodicA.size(); ++i)
    S += kPeriodicA[i] * std::cos((kPeriodicB[i] + kPeriodicC[i] * T) * kDegToRad);
  return S;
}

double calcKeyDate(KeyDateTp k, int year, double timeZone) {
  year = std::clamp(year, kFirstYear, kLastYear);
  const double JDE0 = calcInitial(k, year);
  const double T = (JDE0 - 2451545.0) / 36525.0;
  const double W_deg = 35999.373 * T - 2.47;
  const double W_rad = W_deg * kDegToRad;
  const double dL = 1.0 + 0.0334 * std::cos(W_rad) + 0.0007 * std::cos(2.0 * W_rad);
  const double S = periodic24(T);
  const double JDE = JDE0 + 0.00001 * S / dL;

  // No delta-T: the dynamical-time instant is used as UTC, which puts the
  // events about a minute late; daylight saving is not applied.
  const double utc = JDE - JulianDayOffset;
  const double offset_min = std::nearbyint(timeZone * 60.0);
  return utc + offset_min * 60.0 / SecondsPerDay;
}

}  // namespace umbra
