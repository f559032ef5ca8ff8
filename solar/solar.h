// Solar and calendar model: the sun's position at a local clock time,
// sunrise and sunset, the year's solstices and equinoxes, and the
// daylight-saving rules.
//
// Angles are degrees (azimuth clockwise from north in [0, 360), altitude
// above the horizon with refraction) unless a name says radians. Date-times
// are day numbers (core/datetime.h). Times passed in and out are local clock
// times of the site, daylight saving included; the functions remove or add
// the daylight-saving hour themselves.
//
// Functions taking a Site read its Latitude, Longitude, TimeZone and
// daylight-saving rule; they keep the year's change-overs in the
// DaylightSavingCache they are given (one per thread).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/model.h"
#include "core/study.h"

namespace umbra {

// ---- Solar position ----
double calcTimeJulianCent(double jd);
double calcJDFromJulianCent(double t);
double calcGeomMeanAnomalySun(double t);
double calcEccentricityEarthOrbit(double t);
double calcGeomMeanLongSun(double t);
double calcSunEqOfCenter(double t);
double calcSunTrueLong(double t);
double calcSunApparentLong(double t);
double calcMeanObliquityOfEcliptic(double t);
double calcObliquityCorrection(double t);
double calcSunDeclination(double t);
// Minutes.
double CalcEquationOfTime(double t);

// Sun at local clock time shadDateTime for site's Latitude/Longitude/TimeZone
// and daylight-saving rule. altitude: degrees, refraction included,
// negative below the horizon; azimuth: degrees clockwise from north in
// [0, 360), 180 (latitude > 0) or 0 when the sun is at the zenith or the site
// at a pole. Non-finite inputs give NaN, never a hang.
void CalcSun(const Site& site, DaylightSavingCache& ds, double shadDateTime, double& altitude, double& azimuth);

// ---- Sunrise, sunset and solar noon ----
inline constexpr char kLatitudeWarning[] =
    "Cannot calculate for specified latitude\r\nLatitude used in calculations has been adjusted to 89";

// Called with kLatitudeWarning when |latitude| > 89; the caller shows it and
// returns when it was acknowledged.
using LatitudeWarning = std::function<void(const std::string& message)>;

// Julian Day at 0h UTC of date's calendar day.
double calcJD(double date);
double calcSolNoonUTC(double t, double longitude);       // minutes after 0h UTC
double calcSunriseUTC(double JD, double latitude, double longitude);  // 0 on failure
double calcSunsetUTC(double JD, double latitude, double longitude);   // 1440 on failure
double calcHourAngleSunrise(double lat, double solarDec);  // radians
double calcHourAngleSunset(double lat, double solarDec);   // radians, negative

// Local clock times in whole seconds (nearest, ties to even), daylight
// saving (site's rule) included. |latitude| > 89 calls warn once and computes
// with +-89. A day without sunrise or sunset gives the whole UTC day: sunrise
// at 0h UTC, sunset at 24h UTC, shown in local time.
void CalcSunriseSunset(const Site& site, DaylightSavingCache& ds, double latitude, double longitude, double date, double timezone,
                       double& sunrise, double& sunset, const LatitudeWarning& warn = {});

// ---- Solstices and equinoxes ----
// Mean Julian Ephemeris Day of the event (0 for an unknown k).
double calcInitial(KeyDateTp k, int year);
double periodic24(double T);
// Local standard date-time of the event; year clamped to 2020..3000;
// timeZone in hours east of UTC.
double calcKeyDate(KeyDateTp k, int year, double timeZone);

// ---- Daylight saving ----
inline constexpr std::array<std::string_view, 9> DSStartValues = {
    "Second Sunday in March",      "Friday before last Sunday in March", "Last Friday in March",
    "Last Sunday in March",        "First Sunday in April",              "First Sunday in September",
    "Last Sunday in September",    "First Sunday in October",            "First Sunday in November"};
inline constexpr std::array<std::string_view, 6> DSEndValues = {
    "Third Sunday in January", "Fourth Sunday in March",  "First Sunday in April",
    "Last Friday  in October", "Last Sunday in October", "First Sunday in November"};

// Whether daylight saving is in force at date (site.useDS, DS_Start_Ndx,
// DS_End_Ndx, or the zone's own days of that year when site.ZoneName is set);
// updates the one-year cache ds. Change-overs at midnight
// starting the rule days; false for an index outside its table, and for a
// date that is not a number or lies outside the years 1..9999.
bool isDaylightSaving(const Site& site, DaylightSavingCache& ds, double date);
// The day (midnight) of a start or end rule in a year; NaN for an index outside its table.
double DSStartDay(int ndx, int year);
double DSEndDay(int ndx, int year);

}  // namespace umbra
