// Sunrise, sunset and solar noon: the older solar-calculator routines (two
// passes each, the first at solar noon), built on the chain of sunpos.cpp.
// Intermediate times are minutes after 0h UTC of the date and may fall
// outside 0..1440.
#include <cmath>

#include "core/angles.h"
#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra {
namespace {

// Zenith distance of 90.833 degrees: standard refraction plus the sun's
// semi-diameter, so the upper limb touches the horizon.
constexpr double kSunriseZenith_rad = 1.5853349194640094;

// Failure values: a day without sunrise or sunset spans the whole UTC day.
constexpr double kNoSunriseUTC_min = 0.0;
constexpr double kNoSunsetUTC_min = 1440.0;

using HourAngleFn = double (*)(double, double);

// One pass: the UTC minute at which the sun reaches the horizon on the side
// chosen by hourAngleFn, with the sun's data taken at time t.
double HorizonPassUTC(double t, double latitude, double longitude, HourAngleFn hourAngleFn) {
  const double eq_time_min = CalcEquationOfTime(t);
  const double solar_dec_deg = calcSunDeclination(t);
  const double hour_angle_rad = hourAngleFn(latitude, solar_dec_deg);
  const double delta_deg = -longitude - kRadToDeg * hour_angle_rad;
  const double time_diff_min = 4.0 * delta_deg;
  return 720.0 + time_diff_min - eq_time_min;
}

double HorizonUTC(double JD, double latitude, double longitude, HourAngleFn hourAngleFn, double failure) {
  const double t = calcTimeJulianCent(JD);
  const double noon_min = calcSolNoonUTC(t, longitude);
  const double tnoon = calcTimeJulianCent(JD + noon_min / 1440.0);

  const double first_utc_min = HorizonPassUTC(tnoon, latitude, longitude, hourAngleFn);
  const double newT = calcTimeJulianCent(calcJDFromJulianCent(t) + first_utc_min / 1440.0);
  const double time_utc_min = HorizonPassUTC(newT, latitude, longitude, hourAngleFn);

  // An arc cosine out of its domain (polar day or night) leaves NaN behind.
  if (!std::isfinite(time_utc_min)) return failure;
  return time_utc_min;
}

}  // namespace

double calcJD(double date) {
  const CivilDateTime c = DecodeDateTime(DateOf(date));
  double y = c.year;
  double m = c.month;
  const double d = c.day;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  const double A = std::floor(y / 100.0);
  const double B = 2.0 - A + std::floor(A / 4.0);
  return std::floor(365.25 * (y + 4716.0)) + std::floor(30.6001 * (m + 1.0)) + d + B - 1524.5;
}

double calcHourAngleSunrise(double lat, double solarDec) {
  const double lat_rad = lat * kDegToRad;
  const double sd_rad = solarDec * kDegToRad;
  return std::acos(std::cos(kSunriseZenith_rad) / (std::cos(lat_rad) * std::cos(sd_rad)) -
                   std::tan(lat_rad) * std::tan(sd_rad));
}

double calcHourAngleSunset(double lat, double solarDec) { return -calcHourAngleSunrise(lat, solarDec); }

double calcSolNoonUTC(double t, double longitude) {
  const double tnoon = calcTimeJulianCent(calcJDFromJulianCent(t) - longitude / 360.0);
  double eq_time_min = CalcEquationOfTime(tnoon);
  const double noon_min = 720.0 - 4.0 * longitude - eq_time_min;

  const double newt = calcTimeJulianCent(calcJDFromJulianCent(t) - 0.5 + noon_min / 1440.0);
  eq_time_min = CalcEquationOfTime(newt);
  return 720.0 - 4.0 * longitude - eq_time_min;
}

double calcSunriseUTC(double JD, double latitude, double longitude) {
  return HorizonUTC(JD, latitude, longitude, calcHourAngleSunrise, kNoSunriseUTC_min);
}

double calcSunsetUTC(double JD, double latitude, double longitude) {
  return HorizonUTC(JD, latitude, longitude, calcHourAngleSunset, kNoSunsetUTC_min);
}

void CalcSunriseSunset(const Site& site, DaylightSavingCache& ds, double latitude, double longitude, double date, double timezone,
                       double& sunrise, double& sunset, const LatitudeWarning& warn) {
  if (std::fabs(latitude) > 89.0) {
    if (warn) warn(kLatitudeWarning);
    latitude = latitude < 0.0 ? -89.0 : 89.0;
  }

  const double jd = calcJD(date);
  const double risetime_gmt_min = calcSunriseUTC(jd, latitude, longitude);
  const double settime_gmt_min = calcSunsetUTC(jd, latitude, longitude);

  // Whole seconds, ties to even like the rest of the program's rounding.
  const double day = DateOf(date);
  sunrise = IncSeconds(day, std::nearbyint((timezone * 60.0 + risetime_gmt_min) * 60.0));
  sunset = IncSeconds(day, std::nearbyint((timezone * 60.0 + settime_gmt_min) * 60.0));

  if (isDaylightSaving(site, ds, date)) {
    sunrise = IncSeconds(sunrise, 3600.0);
    sunset = IncSeconds(sunset, 3600.0);
  }
}

}  // namespace umbra
