#include "solar/solar.h"
#include "solar/tzdb.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/angles.h"
#include "core/datetime.h"

namespace umbra {
namespace {

constexpr double kOneSecond = 1.0 / 86400.0;

double At(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return EncodeDate(y, m, d) + EncodeTime(h, mi, s);
}

std::string Show(double dt) {
  const CivilDateTime c = DecodeDateTime(dt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
                c.second, c.msec);
  return buf;
}

// A site with an empty daylight-saving cache; daylight saving off unless a rule pair is given.
struct TestSite {
  Site rs;
  DaylightSavingCache ds;
  TestSite(double lat, double lon, double zone, int dsStart = -1, int dsEnd = -1) {
    rs.Latitude = lat;
    rs.Longitude = lon;
    rs.TimeZone = zone;
    rs.DS_Start_Ndx = dsStart;
    rs.DS_End_Ndx = dsEnd;
    rs.useDS = dsStart >= 0 && dsEnd >= 0;
  }
  void Sun(double local, double& alt, double& az) { CalcSun(rs, ds, local, alt, az); }
};

// ---------------------------------------------------------------- the chain

// Meeus, Astronomical Algorithms, example 25.a (1992 October 13.0 TD) gives
// each step of the low-accuracy chain to five decimals, and example 28.b the
// equation of time of the same instant (13m42.7s). Tolerances are half a unit
// of the last printed digit, 0.005 min for the equation of time (printed to
// 0.1 s, and the example uses slightly different intermediate roundings).
TEST(SolarChain, MatchesMeeusWorkedExample) {
  const double T = -0.072183436;
  EXPECT_NEAR(calcGeomMeanLongSun(T), 201.80720, 0.000005);
  EXPECT_NEAR(std::fmod(calcGeomMeanAnomalySun(T) + 3600.0, 360.0), 278.99397, 0.000005);
  EXPECT_NEAR(calcEccentricityEarthOrbit(T), 0.016711668, 0.0000000005);
  EXPECT_NEAR(calcSunEqOfCenter(T), -1.89732, 0.000005);
  EXPECT_NEAR(calcSunTrueLong(T), 199.90988, 0.00001);  // Meeus adds rounded terms
  EXPECT_NEAR(calcSunApparentLong(T), 199.90895, 0.00001);
  EXPECT_NEAR(calcMeanObliquityOfEcliptic(T), 23.44023, 0.000005);
  EXPECT_NEAR(calcObliquityCorrection(T), 23.43999, 0.000005);
  EXPECT_NEAR(calcSunDeclination(T), -7.78507, 0.000005);
  EXPECT_NEAR(CalcEquationOfTime(T), 13.0 + 42.7 / 60.0, 0.005);
}

TEST(SolarChain, JulianCenturyRoundTripAndMeanLongitudeWrap) {
  EXPECT_DOUBLE_EQ(calcTimeJulianCent(2451545.0), 0.0);
  EXPECT_DOUBLE_EQ(calcTimeJulianCent(2451545.0 + 36525.0), 1.0);
  for (double t : {-1.3, -0.07, 0.0, 0.245, 9.9}) {
    EXPECT_NEAR(calcTimeJulianCent(calcJDFromJulianCent(t)), t, 1e-12) << t;
    const double l0 = calcGeomMeanLongSun(t);
    EXPECT_GE(l0, 0.0) << t;
    EXPECT_LE(l0, 360.0) << t;
  }
}

// ---------------------------------------------------------------- CalcSun

// Published reference: 12:00 on 21 June 2024 at 0/0, zone 0, no daylight
// saving: altitude about 66.565, azimuth about 1.11 (sun just east of north),
// five minutes later about 358.2. Tolerances: half a unit of the last digit
// given (0.0005 for the altitude, 0.005 and 0.05 for the azimuths).
TEST(CalcSun, PublishedEquatorNoonJune2024) {
  TestSite s(0.0, 0.0, 0.0);
  double alt = 0.0, az = 0.0;
  s.Sun(At(2024, 6, 21, 12, 0), alt, az);
  EXPECT_NEAR(alt, 66.565, 0.0005);
  EXPECT_NEAR(az, 1.11, 0.005);
  s.Sun(At(2024, 6, 21, 12, 5), alt, az);
  EXPECT_NEAR(az, 358.2, 0.05);

  // The chain at that instant: declination about 23.437, equation of time
  // about -1.92 minutes (same rule for the tolerances).
  const double T = calcTimeJulianCent(At(2024, 6, 21, 12, 0) + JulianDayOffset);
  EXPECT_NEAR(calcSunDeclination(T), 23.437, 0.0005);
  EXPECT_NEAR(CalcEquationOfTime(T), -1.92, 0.005);
}

// The geometric altitude from the textbook relation, written independently of
// the library's steps, to isolate the refraction that CalcSun adds.
double GeometricAltitude(double lat, double lon, double zone, double local) {
  const double T = calcTimeJulianCent(local + JulianDayOffset - zone / 24.0);
  const double dec = calcSunDeclination(T) * kDegToRad;
  const double utcMinutes = (local - std::floor(local)) * 1440.0 - zone * 60.0;
  const double hourAngle = (utcMinutes + CalcEquationOfTime(T) + 4.0 * lon - 720.0) / 4.0 * kDegToRad;
  const double phi = lat * kDegToRad;
  return kRadToDeg * std::asin(std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(hourAngle));
}

// Each refraction band: the correction (altitude minus geometric altitude) in
// arc seconds follows the band's formula. 0.01 arc second absorbs the rounding
// of the two separate computations.
TEST(CalcSun, RefractionBands) {
  struct Case {
    const char* name;
    double lat, lon, zone;
    double local;
    double minElev, maxElev;  // band the case must fall in
  };
  const std::vector<Case> cases = {
      // near the zenith and just either side of each threshold
      {"above 85: none", 0.0, 0.0, 0.0, At(2024, 3, 20, 12, 7), 85.0, 90.0},
      {"just above 85", 0.0, 0.0, 0.0, At(2024, 3, 20, 11, 48), 85.0, 85.3},
      {"just below 85", 0.0, 0.0, 0.0, At(2024, 3, 20, 11, 47), 84.7, 85.0},
      {"5 to 85: tangent series", 51.5, 0.0, 0.0, At(2024, 6, 21, 8, 0), 5.0, 85.0},
      {"just above 5", 51.5, 0.0, 0.0, At(2024, 6, 21, 4, 30), 5.0, 5.2},
      {"just below 5", 51.5, 0.0, 0.0, At(2024, 6, 21, 4, 25), 4.3, 5.0},
      {"-0.575 to 5: polynomial", 51.5, 0.0, 0.0, At(2024, 6, 21, 4, 10), -0.575, 5.0},
      {"just above -0.575", 51.5, 0.0, 0.0, At(2024, 6, 21, 3, 45), -0.575, -0.5},
      {"just below -0.575", 51.5, 0.0, 0.0, At(2024, 6, 21, 3, 44, 52), -0.6, -0.575},
      {"below -0.575: small", 51.5, 0.0, 0.0, At(2024, 12, 21, 0, 0), -90.0, -0.575},
  };
  for (const Case& c : cases) {
    TestSite s(c.lat, c.lon, c.zone);
    double alt = 0.0, az = 0.0;
    s.Sun(c.local, alt, az);
    const double h = GeometricAltitude(c.lat, c.lon, c.zone, c.local);
    ASSERT_GT(h, c.minElev) << c.name;
    ASSERT_LE(h, c.maxElev) << c.name;
    const double te = std::tan(h * kDegToRad);
    double expectArcSec = 0.0;
    if (h > 85.0)
      expectArcSec = 0.0;
    else if (h > 5.0)
      expectArcSec = 58.1 / te - 0.07 / std::pow(te, 3) + 0.000086 / std::pow(te, 5);
    else if (h > -0.575)
      expectArcSec = 1735.0 + h * (-518.2 + h * (103.4 + h * (-12.79 + h * 0.711)));
    else
      expectArcSec = -20.774 / te;
    EXPECT_NEAR((alt - h) * 3600.0, expectArcSec, 0.01) << c.name << " at elevation " << h;
  }
}

// Around -30 degrees the correction is -20.774 / tan(elevation) arc seconds
// (about +0.01 degree); near the horizon it lifts the sun by about half a
// degree (1735 arc seconds at 0).
TEST(CalcSun, RefractionMagnitudes) {
  TestSite s(51.5, 0.0, 0.0);
  double alt = 0.0, az = 0.0;
  const double deep = At(2024, 12, 20, 19, 0);
  s.Sun(deep, alt, az);
  const double h = GeometricAltitude(51.5, 0.0, 0.0, deep);
  ASSERT_NEAR(h, -30.0, 8.0);
  EXPECT_NEAR(alt - h, -20.774 / std::tan(h * kDegToRad) / 3600.0, 1e-9);
  EXPECT_GT(alt - h, 0.0);
  EXPECT_LT(alt - h, 0.02);
}

// The same instant seen from the same site gives the same sun whichever
// zone the clock is kept in: catches sign errors in the zone handling, the
// wrap of a true solar time past midnight and the negative hour-angle fix.
// Tolerance 1e-7 degree: only rounding differs between the two paths.
TEST(CalcSun, SameInstantInDifferentZones) {
  struct Case {
    const char* name;
    double lat, lon;
    double zoneA, zoneB;
    double localA;  // clock time in zoneA
  };
  const std::vector<Case> cases = {
      {"Kathmandu 5.75 vs 0", 27.7, 85.3, 5.75, 0.0, At(2024, 5, 2, 12, 0)},
      {"Marquesas -9.5 vs 0", -9.0, -140.0, -9.5, 0.0, At(2024, 8, 14, 9, 30)},
      {"Chatham 12.75 vs 0", -43.95, -176.55, 12.75, 0.0, At(2024, 1, 9, 16, 45)},
      {"Sydney 10 vs -3", -33.87, 151.21, 10.0, -3.0, At(2024, 12, 21, 7, 15)},
      // 23:00 at zone 0 but longitude 170: true solar time past 1440 wraps
      {"far east of meridian, evening", 10.0, 170.0, 0.0, 12.0, At(2024, 3, 1, 23, 0)},
      // 01:00 at zone 0 but longitude -170: hour angle below -180 is lifted
      {"far west of meridian, night", 10.0, -170.0, 0.0, -12.0, At(2024, 3, 1, 1, 0)},
  };
  for (const Case& c : cases) {
    TestSite a(c.lat, c.lon, c.zoneA);
    TestSite b(c.lat, c.lon, c.zoneB);
    const double localB = c.localA + (c.zoneB - c.zoneA) / 24.0;
    double altA = 0, azA = 0, altB = 0, azB = 0;
    a.Sun(c.localA, altA, azA);
    b.Sun(localB, altB, azB);
    EXPECT_NEAR(altA, altB, 1e-7) << c.name;
    EXPECT_NEAR(azA, azB, 1e-7) << c.name;
    EXPECT_GE(azA, 0.0) << c.name;
    EXPECT_LT(azA, 360.0) << c.name;
  }
}

TEST(CalcSun, WrappedSolarTimeGivesMorningSun) {
  // Longitude 170 with zone 0 at 23:00 UTC is about 10:20 true solar time the
  // next morning: sun east of the meridian and up.
  TestSite s(10.0, 170.0, 0.0);
  double alt = 0, az = 0;
  s.Sun(At(2024, 3, 1, 23, 0), alt, az);
  EXPECT_GT(alt, 50.0);
  EXPECT_GT(az, 90.0);
  EXPECT_LT(az, 180.0);
}

// Daylight-saving twins: inside the period, clock time h with daylight saving
// equals h - 1 hour without; outside it, the time is used unchanged.
// Tolerance 1e-7 degree (only rounding of the one-hour shift differs).
TEST(CalcSun, DaylightSavingTwins) {
  struct Case {
    const char* name;
    double lat, lon, zone;
    int dsStart, dsEnd;
    double inside, outside;  // clock times inside and outside the period
  };
  const std::vector<Case> cases = {
      {"Sydney 7/2", -33.87, 151.21, 10.0, 7, 2, At(2024, 12, 21, 15, 0), At(2024, 7, 1, 15, 0)},
      {"London 3/4", 51.5, -0.12, 0.0, 3, 4, At(2024, 6, 21, 9, 30), At(2024, 1, 15, 9, 30)},
      {"Chatham 6/2", -43.95, -176.55, 12.75, 6, 2, At(2024, 2, 1, 18, 20), At(2024, 6, 1, 12, 20)},
      {"New York 0/5", 40.71, -74.0, -5.0, 0, 5, At(2024, 3, 10, 0, 30), At(2024, 11, 3, 13, 0)},
  };
  for (const Case& c : cases) {
    TestSite on(c.lat, c.lon, c.zone, c.dsStart, c.dsEnd);
    TestSite off(c.lat, c.lon, c.zone);
    double altOn = 0, azOn = 0, altOff = 0, azOff = 0;
    on.Sun(c.inside, altOn, azOn);
    off.Sun(c.inside - 1.0 / 24.0, altOff, azOff);
    EXPECT_NEAR(altOn, altOff, 1e-7) << c.name;
    EXPECT_NEAR(azOn, azOff, 1e-7) << c.name;

    on.Sun(c.outside, altOn, azOn);
    off.Sun(c.outside, altOff, azOff);
    EXPECT_DOUBLE_EQ(altOn, altOff) << c.name;
    EXPECT_DOUBLE_EQ(azOn, azOff) << c.name;
  }
}

TEST(CalcSun, AzimuthEastBeforeNoonWestAfter) {
  struct Case {
    const char* name;
    double lat, lon, zone;
    double morning, afternoon;
  };
  const std::vector<Case> cases = {
      {"London summer", 51.5, 0.0, 0.0, At(2024, 6, 21, 9, 0), At(2024, 6, 21, 15, 0)},
      {"Sydney winter", -33.87, 151.21, 10.0, At(2024, 6, 21, 9, 0), At(2024, 6, 21, 15, 0)},
      {"Quito equinox", -0.18, -78.47, -5.0, At(2024, 9, 22, 9, 0), At(2024, 9, 22, 15, 0)},
      {"Tromso polar day", 69.65, 18.96, 1.0, At(2024, 6, 21, 3, 0), At(2024, 6, 21, 20, 0)},
  };
  for (const Case& c : cases) {
    TestSite s(c.lat, c.lon, c.zone);
    double alt = 0, az = 0;
    s.Sun(c.morning, alt, az);
    EXPECT_GT(az, 0.0) << c.name;
    EXPECT_LT(az, 180.0) << c.name;
    s.Sun(c.afternoon, alt, az);
    EXPECT_GT(az, 180.0) << c.name;
    EXPECT_LT(az, 360.0) << c.name;
  }
}

// Sun at the zenith over the equator: the direction is undefined and the
// azimuth is 0 at latitude 0 (not north) but 180 at latitude 0.0001. The
// instant is the March equinox 2024 and the longitude the one whose true solar
// time is noon then, both from the library's own chain (set-up only).
TEST(CalcSun, ZenithOverEquator) {
  const double instant = calcKeyDate(KeyDateTp::AutumnEquinox, 2024, 0.0);
  const double T = calcTimeJulianCent(instant + JulianDayOffset);
  ASSERT_LT(std::fabs(calcSunDeclination(T)), 0.01);
  const double lon = (720.0 - (instant - std::floor(instant)) * 1440.0 - CalcEquationOfTime(T)) / 4.0;

  TestSite equator(0.0, lon, 0.0);
  double alt = 0, az = -1;
  equator.Sun(instant, alt, az);
  EXPECT_GT(alt, 89.95);
  EXPECT_EQ(az, 0.0);

  TestSite north(0.0001, lon, 0.0);
  north.Sun(instant, alt, az);
  EXPECT_EQ(az, 180.0);

  // A pole takes the same branch.
  TestSite pole(90.0, 0.0, 0.0);
  pole.Sun(At(2024, 6, 21, 6, 0), alt, az);
  EXPECT_EQ(az, 180.0);
  EXPECT_NEAR(alt, 23.44, 0.05);  // the declination, plus a little refraction
}

TEST(CalcSun, AbsurdInputsEndWithoutHanging) {
  // The published wraps subtract whole turns one at a time; these inputs
  // would never leave those loops if taken literally.
  TestSite s(10.0, 1e300, 0.0);
  double alt = 0, az = 0;
  s.Sun(At(2024, 3, 1, 12, 0), alt, az);
  EXPECT_GE(alt, -91.0);
  EXPECT_LE(alt, 91.0);
  TestSite t(10.0, 0.0, 0.0);
  t.Sun(INFINITY, alt, az);
  EXPECT_TRUE(std::isnan(alt));
  EXPECT_TRUE(std::isnan(calcGeomMeanLongSun(INFINITY)));
}

// ---------------------------------------------------------------- sunrise, sunset

TEST(CalcJD, MeeusConversion) {
  struct Case {
    const char* name;
    double date;
    double jd;
  };
  const std::vector<Case> cases = {
      {"2000-01-01 00:00", At(2000, 1, 1), 2451544.5},
      {"2000-01-01 23:59:59", At(2000, 1, 1, 23, 59, 59), 2451544.5},
      {"2024-03-01", At(2024, 3, 1), 2460370.5},
      {"2024-02-29 (month <= 2 branch)", At(2024, 2, 29, 12), 2460369.5},
      {"1957-10-04.81 (Meeus 7.a at 0h)", At(1957, 10, 4) + 0.81, 2436115.5},
      {"1900-01-01 (century not leap)", At(1900, 1, 1), 2415020.5},
  };
  for (const Case& c : cases) EXPECT_EQ(calcJD(c.date), c.jd) << c.name;

  // Over the whole range the formula agrees with the day-number offset.
  for (double d = At(1901, 1, 1); d < At(3001, 1, 1); d += 17.0)
    ASSERT_EQ(calcJD(d + 0.4), d + JulianDayOffset) << Show(d);
}

TEST(HourAngle, SunsetIsNegatedSunriseAndEquinoxArcIs90_833) {
  // Equator, sun on the equator: the half-day arc is exactly the horizon
  // zenith distance 90.833 degrees.
  EXPECT_NEAR(calcHourAngleSunrise(0.0, 0.0), 90.833 * kDegToRad, 1e-15);
  for (double lat : {-60.0, -33.87, 0.0, 51.5, 60.0})
    for (double dec : {-23.44, 0.0, 12.0, 23.44})
      EXPECT_EQ(calcHourAngleSunset(lat, dec), -calcHourAngleSunrise(lat, dec)) << lat << " " << dec;
  // No crossing of the horizon: out of the arc cosine's domain.
  EXPECT_TRUE(std::isnan(calcHourAngleSunrise(80.0, -23.44)));
}

// Published reference times, given to the second. The library rounds to the
// nearest second too, so they must agree exactly (a millisecond allows for
// the day-number representation); truncating instead of rounding would put
// Sydney's sunset and London's at :40 and :06.
TEST(CalcSunriseSunset, PublishedSites) {
  struct Case {
    const char* name;
    double lat, lon, zone;
    int dsStart, dsEnd;
    double date;
    double sunrise, sunset;
  };
  const std::vector<Case> cases = {
      {"Sydney with daylight saving", -33.87, 151.21, 10.0, 7, 2, At(2024, 12, 21), At(2024, 12, 21, 5, 40, 52),
       At(2024, 12, 21, 20, 5, 41)},
      {"Sydney without", -33.87, 151.21, 10.0, -1, -1, At(2024, 12, 21), At(2024, 12, 21, 4, 40, 52),
       At(2024, 12, 21, 19, 5, 41)},
      {"London midsummer", 51.5, 0.0, 0.0, -1, -1, At(2024, 6, 21), At(2024, 6, 21, 3, 42, 43),
       At(2024, 6, 21, 20, 21, 7)},
      {"London, time of day ignored", 51.5, 0.0, 0.0, -1, -1, At(2024, 6, 21, 17, 30), At(2024, 6, 21, 3, 42, 43),
       At(2024, 6, 21, 20, 21, 7)},
  };
  for (const Case& c : cases) {
    TestSite s(c.lat, c.lon, c.zone, c.dsStart, c.dsEnd);
    double rise = 0, set = 0;
    CalcSunriseSunset(s.rs, s.ds, c.lat, c.lon, c.date, c.zone, rise, set);
    EXPECT_NEAR(rise, c.sunrise, kOneSecond / 1000.0) << c.name << ": " << Show(rise);
    EXPECT_NEAR(set, c.sunset, kOneSecond / 1000.0) << c.name << ": " << Show(set);
    // whole seconds
    EXPECT_NEAR(rise * 86400.0, std::round(rise * 86400.0), 1e-4) << c.name;
    EXPECT_NEAR(set * 86400.0, std::round(set * 86400.0), 1e-4) << c.name;
  }
  // Sydney's UTC sunrise lies on the previous UTC day: about -319.1 minutes.
  EXPECT_NEAR(calcSunriseUTC(calcJD(At(2024, 12, 21)), -33.87, 151.21), -319.1, 0.05);
}

// Solar noon near the midpoint of London's published sunrise and sunset
// (12:01:55); the midpoint drifts from true noon by a few seconds as the
// declination changes over the day, hence 10 seconds.
TEST(CalcSolNoonUTC, NearMidpointOfPublishedDay) {
  const double t = calcTimeJulianCent(calcJD(At(2024, 6, 21)));
  EXPECT_NEAR(calcSolNoonUTC(t, 0.0), 12 * 60 + 1 + 55.0 / 60.0, 10.0 / 60.0);
}

TEST(CalcSunriseSunset, DaysWithoutSunriseSpanTheUtcDay) {
  struct Case {
    const char* name;
    double lat, zone;
    double date;
  };
  const std::vector<Case> cases = {
      {"polar night, zone 0", 80.0, 0.0, At(2024, 12, 21)},
      {"polar night, zone 10", 80.0, 10.0, At(2024, 12, 21)},
      {"polar day, zone 0", 80.0, 0.0, At(2024, 6, 21)},
      {"southern polar day, zone -9.5", -80.0, -9.5, At(2024, 12, 21)},
  };
  for (const Case& c : cases) {
    TestSite s(c.lat, 0.0, c.zone);
    double rise = 0, set = 0;
    CalcSunriseSunset(s.rs, s.ds, c.lat, 0.0, c.date, c.zone, rise, set);
    EXPECT_NEAR(rise, c.date + c.zone / 24.0, 1e-9) << c.name << ": " << Show(rise);
    EXPECT_NEAR(set, c.date + 1.0 + c.zone / 24.0, 1e-9) << c.name << ": " << Show(set);
  }
  const double jd = calcJD(At(2024, 12, 21));
  EXPECT_EQ(calcSunriseUTC(jd, 80.0, 0.0), 0.0);
  EXPECT_EQ(calcSunsetUTC(jd, 80.0, 0.0), 1440.0);
  // Any other arithmetic failure gives the same values.
  EXPECT_EQ(calcSunriseUTC(jd, NAN, 0.0), 0.0);
  EXPECT_EQ(calcSunsetUTC(jd, 10.0, INFINITY), 1440.0);
}

// Moving the clock's zone moves the local times by exactly the offset, and
// daylight saving adds exactly one hour; both in whole seconds.
TEST(CalcSunriseSunset, ZonesAndDaylightSavingShiftExactly) {
  struct Case {
    const char* name;
    double lat, lon, zone;
    int dsStart, dsEnd;
    double date;
  };
  const std::vector<Case> cases = {
      {"Kathmandu 5.75", 27.7, 85.3, 5.75, -1, -1, At(2024, 5, 2)},
      {"Marquesas -9.5", -9.0, -140.0, -9.5, -1, -1, At(2024, 8, 14)},
      {"Chatham 12.75, in DS", -43.95, -176.55, 12.75, 6, 2, At(2024, 1, 9)},
      {"Adelaide 9.5, in DS", -34.93, 138.6, 9.5, 7, 2, At(2024, 11, 20)},
  };
  for (const Case& c : cases) {
    TestSite zoned(c.lat, c.lon, c.zone, c.dsStart, c.dsEnd);
    TestSite utc(c.lat, c.lon, 0.0);
    double rise = 0, set = 0, riseU = 0, setU = 0;
    CalcSunriseSunset(zoned.rs, zoned.ds, c.lat, c.lon, c.date, c.zone, rise, set);
    CalcSunriseSunset(utc.rs, utc.ds, c.lat, c.lon, c.date, 0.0, riseU, setU);
    const double shift = c.zone / 24.0 + (zoned.rs.useDS ? 1.0 / 24.0 : 0.0);
    EXPECT_NEAR(rise - riseU, shift, 1e-9) << c.name;
    EXPECT_NEAR(set - setU, shift, 1e-9) << c.name;
    EXPECT_LT(rise, set) << c.name;
  }
}

TEST(CalcSunriseSunset, LatitudeBeyond89WarnsOncePerCallAndClamps) {
  struct Case {
    double lat;
    int warnings;
    double sameAs;
  };
  const std::vector<Case> cases = {{89.0, 0, 89.0}, {89.5, 1, 89.0}, {-90.0, 1, -89.0}, {-89.0, 0, -89.0}};
  for (const Case& c : cases) {
    for (double date : {At(2024, 3, 21), At(2024, 9, 21)}) {
      TestSite s(c.lat, 0.0, 0.0);
      std::vector<std::string> seen;
      double rise = 0, set = 0, riseRef = 0, setRef = 0;
      CalcSunriseSunset(s.rs, s.ds, c.lat, 0.0, date, 0.0, rise, set,
                        [&](const std::string& m) { seen.push_back(m); });
      ASSERT_EQ(static_cast<int>(seen.size()), c.warnings) << c.lat;
      if (c.warnings > 0) {
        EXPECT_EQ(seen[0],
                  "Cannot calculate for specified latitude\r\nLatitude used in calculations has been adjusted to 89");
      }
      CalcSunriseSunset(s.rs, s.ds, c.sameAs, 0.0, date, 0.0, riseRef, setRef);
      EXPECT_EQ(rise, riseRef) << c.lat;
      EXPECT_EQ(set, setRef) << c.lat;
      EXPECT_EQ(s.rs.Latitude, c.lat);  // the run state keeps its value
    }
  }
  // Without a callback the clamp still happens and nothing is shown.
  Site rs;
  DaylightSavingCache ds;
  double rise = 0, set = 0;
  CalcSunriseSunset(rs, ds, 95.0, 0.0, At(2024, 3, 21), 0.0, rise, set);
  EXPECT_LT(rise, set);
}

// ---------------------------------------------------------------- key dates

// Meeus example 27.a: the June solstice of 1962 has JDE0 = 2437837.38589 and,
// after the periodic terms, JDE = 2437837.39245 (five decimals printed, hence
// 0.000005 day). Exercises the polynomial and all 24 terms outside the
// clamped years.
TEST(KeyDates, MeeusWorkedExample) {
  const double JDE0 = calcInitial(KeyDateTp::WinterSolstice, 1962);
  EXPECT_NEAR(JDE0, 2437837.38589, 0.000005);
  const double T = (JDE0 - 2451545.0) / 36525.0;
  const double W = (35999.373 * T - 2.47) * kDegToRad;
  const double dL = 1.0 + 0.0334 * std::cos(W) + 0.0007 * std::cos(2.0 * W);
  EXPECT_NEAR(JDE0 + 0.00001 * periodic24(T) / dL, 2437837.39245, 0.000005);
}

// Published 2024 events in zones 0 and 10, rounded to the second: the exact
// instant lies within half a second of each.
TEST(KeyDates, Published2024) {
  struct Case {
    const char* name;
    KeyDateTp k;
    double zone;
    double expected;
  };
  const std::vector<Case> cases = {
      {"March equinox, zone 0", KeyDateTp::AutumnEquinox, 0.0, At(2024, 3, 20, 3, 7, 44)},
      {"June solstice, zone 0", KeyDateTp::WinterSolstice, 0.0, At(2024, 6, 20, 20, 52, 4)},
      {"September equinox, zone 0", KeyDateTp::SpringEquinox, 0.0, At(2024, 9, 22, 12, 44, 52)},
      {"December solstice, zone 0", KeyDateTp::SummerSolstice, 0.0, At(2024, 12, 21, 9, 21, 35)},
      {"March equinox, zone 10", KeyDateTp::AutumnEquinox, 10.0, At(2024, 3, 20, 13, 7, 44)},
      {"June solstice, zone 10 (next day)", KeyDateTp::WinterSolstice, 10.0, At(2024, 6, 21, 6, 52, 4)},
      {"September equinox, zone 10", KeyDateTp::SpringEquinox, 10.0, At(2024, 9, 22, 22, 44, 52)},
      {"December solstice, zone 10", KeyDateTp::SummerSolstice, 10.0, At(2024, 12, 21, 19, 21, 35)},
  };
  for (const Case& c : cases) {
    const double got = calcKeyDate(c.k, 2024, c.zone);
    EXPECT_NEAR(got, c.expected, kOneSecond / 2.0) << c.name << ": " << Show(got);
  }
}

TEST(KeyDates, YearClampedTo2020Through3000) {
  const std::vector<KeyDateTp> all = {KeyDateTp::SummerSolstice, KeyDateTp::AutumnEquinox,
                                      KeyDateTp::WinterSolstice, KeyDateTp::SpringEquinox};
  for (KeyDateTp k : all) {
    for (int y : {2019, 1000, -5, INT_MIN})
      EXPECT_EQ(calcKeyDate(k, y, 0.0), calcKeyDate(k, 2020, 0.0)) << y;
    for (int y : {3001, 99999, INT_MAX}) EXPECT_EQ(calcKeyDate(k, y, 0.0), calcKeyDate(k, 3000, 0.0)) << y;
  }
  // Published: March equinox 2020 about 03:51 at zone 0 (to the minute).
  EXPECT_NEAR(calcKeyDate(KeyDateTp::AutumnEquinox, 2019, 0.0), At(2020, 3, 20, 3, 51), 60 * kOneSecond);
  EXPECT_EQ(YearOf(calcKeyDate(KeyDateTp::SummerSolstice, 3001, 0.0)), 3000);
}

// Odd zones shift the instant by exactly their offset in whole minutes.
TEST(KeyDates, ZoneOffsets) {
  for (double zone : {5.75, -9.5, 12.75, -12.0, 14.0}) {
    for (int k = 0; k < 4; ++k) {
      const auto key = static_cast<KeyDateTp>(k);
      EXPECT_NEAR(calcKeyDate(key, 2031, zone) - calcKeyDate(key, 2031, 0.0), zone / 24.0, 1e-9)
          << zone << " key " << k;
    }
  }
}

TEST(KeyDates, UnknownKeyGivesZeroMeanInstant) {
  EXPECT_EQ(calcInitial(static_cast<KeyDateTp>(4), 2024), 0.0);
  EXPECT_EQ(calcInitial(static_cast<KeyDateTp>(-1), 2024), 0.0);
}

// ---------------------------------------------------------------- daylight saving

// Rule days checked against calendars of the years (the rules' named
// weekdays, including anchors that are themselves the weekday).
TEST(DaylightSaving, RuleDays) {
  struct Case {
    const char* name;
    bool start;
    int ndx, year;
    double expected;
  };
  const std::vector<Case> cases = {
      {"start 0 2024", true, 0, 2024, At(2024, 3, 10)},
      {"start 1 2023", true, 1, 2023, At(2023, 3, 24)},
      {"start 2 2023", true, 2, 2023, At(2023, 3, 31)},
      {"start 3 2023", true, 3, 2023, At(2023, 3, 26)},
      {"start 1 2024", true, 1, 2024, At(2024, 3, 29)},
      {"start 2 2024", true, 2, 2024, At(2024, 3, 29)},
      {"start 3 2024", true, 3, 2024, At(2024, 3, 31)},
      {"start 4 2024", true, 4, 2024, At(2024, 4, 7)},
      {"start 5 2024 (anchor is Sunday)", true, 5, 2024, At(2024, 9, 1)},
      {"start 6 2024", true, 6, 2024, At(2024, 9, 29)},
      {"start 7 2024", true, 7, 2024, At(2024, 10, 6)},
      {"start 8 2024", true, 8, 2024, At(2024, 11, 3)},
      {"end 0 2024", false, 0, 2024, At(2024, 1, 21)},
      {"end 0 2023 (anchor is Sunday)", false, 0, 2023, At(2023, 1, 15)},
      {"end 1 2024", false, 1, 2024, At(2024, 3, 24)},
      {"end 2 2024", false, 2, 2024, At(2024, 4, 7)},
      {"end 3 2024", false, 3, 2024, At(2024, 10, 25)},
      {"end 3 2025 (anchor is Friday)", false, 3, 2025, At(2025, 10, 31)},
      {"end 4 2024", false, 4, 2024, At(2024, 10, 27)},
      {"end 5 2024", false, 5, 2024, At(2024, 11, 3)},
  };
  for (const Case& c : cases) {
    const double got = c.start ? DSStartDay(c.ndx, c.year) : DSEndDay(c.ndx, c.year);
    EXPECT_EQ(got, c.expected) << c.name << ": " << Show(got);
  }
  for (int bad : {-1, 9, 100}) EXPECT_TRUE(std::isnan(DSStartDay(bad, 2024))) << bad;
  for (int bad : {-1, 6, 100}) EXPECT_TRUE(std::isnan(DSEndDay(bad, 2024))) << bad;
}

TEST(DaylightSaving, RuleNames) {
  EXPECT_EQ(DSStartValues[1], "Friday before last Sunday in March");
  EXPECT_EQ(DSEndValues[3], "Last Friday  in October");
  EXPECT_EQ(DSEndValues[5], "First Sunday in November");
}

TEST(DaylightSaving, ChangeOversAtMidnight) {
  struct Case {
    const char* name;
    int dsStart, dsEnd;
    double when;
    bool expected;
  };
  const double minute = 60.0 * kOneSecond;
  const std::vector<Case> cases = {
      {"northern: day before start", 0, 5, At(2024, 3, 10) - minute, false},
      {"northern: start midnight", 0, 5, At(2024, 3, 10), true},
      {"northern: last minute", 0, 5, At(2024, 11, 2, 23, 59), true},
      {"northern: end midnight", 0, 5, At(2024, 11, 3), false},
      {"northern: January", 0, 5, At(2024, 1, 15), false},
      {"southern: before end", 7, 2, At(2024, 4, 6, 23, 59), true},
      {"southern: end midnight", 7, 2, At(2024, 4, 7), false},
      {"southern: July", 7, 2, At(2024, 7, 1), false},
      {"southern: day before start", 7, 2, At(2024, 10, 5, 23, 59), false},
      {"southern: start midnight", 7, 2, At(2024, 10, 6), true},
      {"southern: New Year's Eve", 7, 2, At(2024, 12, 31, 23, 59), true},
      {"southern: New Year's Day", 7, 2, At(2025, 1, 1), true},
  };
  for (const Case& c : cases) {
    TestSite s(0.0, 0.0, 0.0, c.dsStart, c.dsEnd);
    EXPECT_EQ(isDaylightSaving(s.rs, s.ds, c.when), c.expected) << c.name;
  }
}

TEST(DaylightSaving, SameStartAndEndDayMeansWholeYear) {
  // Start rule 4 and end rule 2 are both the first Sunday in April.
  TestSite s(0.0, 0.0, 0.0, 4, 2);
  for (double d = At(2024, 1, 1); d < At(2026, 1, 1); d += 0.5)
    ASSERT_TRUE(isDaylightSaving(s.rs, s.ds, d)) << Show(d);
}

TEST(DaylightSaving, OffOrOutOfTableNeverInForce) {
  struct Case {
    const char* name;
    bool useDS;
    int dsStart, dsEnd;
  };
  const std::vector<Case> cases = {
      {"useDS false with valid rules", false, 0, 5}, {"start 9", true, 9, 2},  {"end 6", true, 0, 6},
      {"start -1", true, -1, 2},                     {"end -1", true, 7, -1},
  };
  for (const Case& c : cases) {
    Site rs;
  DaylightSavingCache ds;
    rs.useDS = c.useDS;
    rs.DS_Start_Ndx = c.dsStart;
    rs.DS_End_Ndx = c.dsEnd;
    for (double d = At(2024, 1, 1); d < At(2025, 1, 1); d += 1.0)
      ASSERT_FALSE(isDaylightSaving(rs, ds, d)) << c.name << " " << Show(d);
  }
  TestSite s(0.0, 0.0, 0.0, 4, 2);
  EXPECT_FALSE(isDaylightSaving(s.rs, s.ds, NAN));
  EXPECT_FALSE(isDaylightSaving(s.rs, s.ds, 1e300));
}

TEST(DaylightSaving, OneYearCache) {
  TestSite s(0.0, 0.0, 0.0, 0, 5);
  EXPECT_TRUE(isDaylightSaving(s.rs, s.ds, At(2024, 7, 1)));
  EXPECT_EQ(s.ds.DS_Year, 2024);
  EXPECT_EQ(s.ds.DS_Start, At(2024, 3, 10));
  EXPECT_EQ(s.ds.DS_End, At(2024, 11, 3));

  // A new year recomputes.
  EXPECT_FALSE(isDaylightSaving(s.rs, s.ds, At(2025, 3, 8)));
  EXPECT_EQ(s.ds.DS_Year, 2025);
  EXPECT_EQ(s.ds.DS_Start, At(2025, 3, 9));

  // New rules arrive with new exchange settings, which reset DS_Year: the
  // next test recomputes even in the same year.
  s.rs.DS_Start_Ndx = 7;
  s.rs.DS_End_Ndx = 2;
  s.ds.DS_Year = 0;
  EXPECT_FALSE(isDaylightSaving(s.rs, s.ds, At(2025, 7, 1)));
  EXPECT_EQ(s.ds.DS_Start, At(2025, 10, 5));
  EXPECT_EQ(s.ds.DS_End, At(2025, 4, 6));
}

// A zone's change days come from the time-zone database, year by year:
// New York's rules changed in 2007, Sydney's in 2008, Tokyo has none.
TEST(ZoneChanges, DaysOfEachYearFromTheDatabase) {
  struct Case {
    const char* zone;
    int year;
    bool anyDS;
    double start, end;
    double offset;
  } cases[] = {
      {"America/New_York", 2026, true, EncodeDate(2026, 3, 8), EncodeDate(2026, 11, 1), -5},
      {"America/New_York", 2006, true, EncodeDate(2006, 4, 2), EncodeDate(2006, 10, 29), -5},
      {"Australia/Sydney", 2026, true, EncodeDate(2026, 10, 4), EncodeDate(2026, 4, 5), 10},
      {"Australia/Sydney", 2007, true, EncodeDate(2007, 10, 28), EncodeDate(2007, 3, 25), 10},
      {"Europe/Berlin", 2026, true, EncodeDate(2026, 3, 29), EncodeDate(2026, 10, 25), 1},
      {"Asia/Tokyo", 2026, false, 0, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year));
    EXPECT_TRUE(KnownTimeZone(c.zone));
    const ZoneYear z = ZoneChangesOfYear(c.zone, c.year);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.standardOffset_h, c.offset);
    EXPECT_EQ(z.anyDS, c.anyDS);
    EXPECT_TRUE(z.oneHour);
    EXPECT_TRUE(z.steadyOffset);
    if (!c.anyDS) {
      EXPECT_EQ(z.changes, 0);
      continue;
    }
    EXPECT_EQ(z.changes, 2);
    EXPECT_EQ(z.DS_Start, c.start);
    EXPECT_EQ(z.DS_End, c.end);
  }
  EXPECT_FALSE(KnownTimeZone("Europe/Atlantis"));
  EXPECT_FALSE(KnownTimeZone(""));
  EXPECT_FALSE(ZoneChangesOfYear("Europe/Atlantis", 2026).ok);
  // Lord Howe Island moves its clocks by half an hour
  EXPECT_FALSE(ZoneChangesOfYear("Australia/Lord_Howe", 2026).oneHour);
}

// A site named by its zone is in daylight saving from the midnight starting
// the zone's change day, as with the rule indices, and the rule indices are
// not read; a standard-time site (useDS false) never is.
TEST(ZoneChanges, TheSiteFollowsItsZone) {
  Site ny;
  ny.TimeZone = -5;
  ny.useDS = true;
  ny.ZoneName = "America/New_York";
  ny.DS_Start_Ndx = ny.DS_End_Ndx = -1;
  struct Case {
    double when;
    bool expected;
  } cases[] = {
      {EncodeDate(2026, 3, 7) + 0.99, false}, {EncodeDate(2026, 3, 8), true},
      {EncodeDate(2026, 10, 31) + 0.5, true}, {EncodeDate(2026, 11, 1), false},
      {EncodeDate(2006, 3, 12) + 0.5, false}, {EncodeDate(2006, 4, 2) + 0.5, true},
      {EncodeDate(2006, 10, 29) + 0.5, false}, {EncodeDate(2027, 3, 14) + 0.5, true},
  };
  DaylightSavingCache ds;
  for (const Case& c : cases) EXPECT_EQ(isDaylightSaving(ny, ds, c.when), c.expected) << Show(c.when);
  Site tokyo = ny;
  tokyo.ZoneName = "Asia/Tokyo";
  DaylightSavingCache ds2;
  EXPECT_FALSE(isDaylightSaving(tokyo, ds2, EncodeDate(2026, 7, 1)));
  ny.useDS = false;
  DaylightSavingCache ds3;
  EXPECT_FALSE(isDaylightSaving(ny, ds3, EncodeDate(2026, 7, 1)));
}

}  // namespace
}  // namespace umbra
