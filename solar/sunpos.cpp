// Sun position: the solar-calculator equations after Meeus, Astronomical
// Algorithms (2nd ed., 1998), chapters 22, 25 and 28, one function per step.
// Constants and the order of the corrections are kept as published, so that
// results can be checked against the formulas to the last digits.
#include <cmath>

#include "core/angles.h"
#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra {
namespace {

constexpr double kJ2000 = 2451545.0;
constexpr double kDaysPerJulianCentury = 36525.0;

// Longitude of the moon's ascending node, degrees; drives the nutation terms.
double NodeArgument_deg(double t) { return 125.04 - 1934.136 * t; }

// The published wraps subtract or add whole turns one at a time; an absurd
// input (infinite, or astronomically far from J2000) is reduced first so that
// the loops always end. Normal inputs never take that branch.
double ReduceHuge(double v, double period) {
  if (!std::isfinite(v)) return std::nan("");
  if (std::fabs(v) > period * 1.0e6) return std::fmod(v, period);
  return v;
}

// Atmospheric refraction in arc seconds at a geometric elevation in degrees.
double RefractionArcSec(double exoatm_elevation_deg) {
  if (exoatm_elevation_deg > 85.0) return 0.0;
  const double te = std::tan(exoatm_elevation_deg * kDegToRad);
  if (exoatm_elevation_deg > 5.0) return 58.1 / te - 0.07 / (te * te * te) + 0.000086 / (te * te * te * te * te);
  if (exoatm_elevation_deg > -0.575) {
    const double h = exoatm_elevation_deg;
    return 1735.0 + h * (-518.2 + h * (103.4 + h * (-12.79 + h * 0.711)));
  }
  return -20.774 / te;
}

}  // namespace

double calcTimeJulianCent(double jd) { return (jd - kJ2000) / kDaysPerJulianCentury; }

double calcJDFromJulianCent(double t) { return t * kDaysPerJulianCentury + kJ2000; }

double calcGeomMeanAnomalySun(double t) { return 357.52911 + t * (35999.05029 - 0.0001537 * t); }

double calcEccentricityEarthOrbit(double t) { return 0.016708634 - t * (0.000042037 + 0.0000001267 * t); }

double calcGeomMeanLongSun(double t) {
  double l0 = ReduceHuge(280.46646 + t * (36000.76983 + 0.0003032 * t), 360.0);
  while (l0 > 360.0) l0 -= 360.0;
  while (l0 < 0.0) l0 += 360.0;
  return l0;
}

double calcSunEqOfCenter(double t) {
  const double m = calcGeomMeanAnomalySun(t) * kDegToRad;
  return std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) + std::sin(2.0 * m) * (0.019993 - 0.000101 * t) +
         std::sin(3.0 * m) * 0.000289;
}

double calcSunTrueLong(double t) { return calcGeomMeanLongSun(t) + calcSunEqOfCenter(t); }

double calcSunApparentLong(double t) {
  return calcSunTrueLong(t) - 0.00569 - 0.00478 * std::sin(NodeArgument_deg(t) * kDegToRad);
}

double calcMeanObliquityOfEcliptic(double t) {
  const double seconds = 21.448 - t * (46.815 + t * (0.00059 - t * 0.001813));
  return 23.0 + (26.0 + seconds / 60.0) / 60.0;
}

double calcObliquityCorrection(double t) {
  return calcMeanObliquityOfEcliptic(t) + 0.00256 * std::cos(NodeArgument_deg(t) * kDegToRad);
}

double calcSunDeclination(double t) {
  const double e = calcObliquityCorrection(t) * kDegToRad;
  const double lambda = calcSunApparentLong(t) * kDegToRad;
  return kRadToDeg * std::asin(std::sin(e) * std::sin(lambda));
}

double CalcEquationOfTime(double t) {
  const double epsilon = calcObliquityCorrection(t);
  const double l0 = calcGeomMeanLongSun(t) * kDegToRad;
  const double e = calcEccentricityEarthOrbit(t);
  const double m = calcGeomMeanAnomalySun(t) * kDegToRad;

  double y = std::tan(epsilon * kDegToRad / 2.0);
  y *= y;

  const double sin2l0 = std::sin(2.0 * l0);
  const double sinm = std::sin(m);
  const double cos2l0 = std::cos(2.0 * l0);
  const double sin4l0 = std::sin(4.0 * l0);
  const double sin2m = std::sin(2.0 * m);

  const double eq_time_rad =
      y * sin2l0 - 2.0 * e * sinm + 4.0 * e * y * sinm * cos2l0 - 0.5 * y * y * sin4l0 - 1.25 * e * e * sin2m;
  return kRadToDeg * eq_time_rad * 4.0;
}

void CalcSun(const Site& site, DaylightSavingCache& ds, double shadDateTime, double& altitude, double& azimuth) {
  // From here on the clock time is local standard time.
  if (isDaylightSaving(site, ds, shadDateTime)) shadDateTime = IncSeconds(shadDateTime, -3600.0);

  const double latitude = site.Latitude;
  const double longitude = site.Longitude;
  const double timezone = site.TimeZone;

  const double jd = shadDateTime + JulianDayOffset;
  const double T = (jd - timezone / 24.0 - kJ2000) / kDaysPerJulianCentury;

  const double eq_time_min = CalcEquationOfTime(T);
  const double solar_dec_deg = calcSunDeclination(T);

  const double solar_time_fix_min = eq_time_min + 4.0 * longitude - 60.0 * timezone;
  double true_solar_time_min = ReduceHuge(TimeOf(shadDateTime) * 1440.0 + solar_time_fix_min, 1440.0);
  while (true_solar_time_min > 1440.0) true_solar_time_min -= 1440.0;

  double hour_angle_deg = true_solar_time_min / 4.0 - 180.0;
  if (hour_angle_deg < -180.0) hour_angle_deg += 360.0;

  const double lat_rad = latitude * kDegToRad;
  const double dec_rad = solar_dec_deg * kDegToRad;
  double csz = std::sin(lat_rad) * std::sin(dec_rad) +
               std::cos(lat_rad) * std::cos(dec_rad) * std::cos(hour_angle_deg * kDegToRad);
  if (csz > 1.0) csz = 1.0;
  if (csz < -1.0) csz = -1.0;

  const double zenith_deg = kRadToDeg * std::acos(csz);

  const double az_denom = std::cos(lat_rad) * std::sin(zenith_deg * kDegToRad);
  if (std::fabs(az_denom) > 0.001) {
    double az_rad = (std::sin(lat_rad) * std::cos(zenith_deg * kDegToRad) - std::sin(dec_rad)) / az_denom;
    if (std::fabs(az_rad) > 1.0) az_rad = az_rad < 0.0 ? -1.0 : 1.0;
    azimuth = 180.0 - kRadToDeg * std::acos(az_rad);
    if (hour_angle_deg > 0.0) azimuth = -azimuth;
  } else {
    // Sun at the zenith or site at a pole: the direction is undefined.
    azimuth = latitude > 0.0 ? 180.0 : 0.0;
  }
  if (azimuth < 0.0) azimuth += 360.0;

  const double exoatm_elevation_deg = 90.0 - zenith_deg;
  const double arc_sec = RefractionArcSec(exoatm_elevation_deg);
  const double refraction_correction_deg = arc_sec == 0.0 ? 0.0 : arc_sec / 3600.0;

  const double solar_zen_deg = zenith_deg - refraction_correction_deg;
  altitude = 90.0 - solar_zen_deg;
}

}  // namespace umbra
