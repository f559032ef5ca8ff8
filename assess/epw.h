// Weather files in EnergyPlus (EPW) format: the location line and the
// hourly direct normal irradiance, which is all an assessment takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace umbra::assess {

struct WeatherHour {
  int month = 1, day = 1;
  int hour = 1;  // 1..24: the hour ending at this clock hour, local standard time
  double dni_W_m2 = 0;
};

struct WeatherFile {
  std::string name;  // the file, as given
  std::string city, country;
  double latitude = 0, longitude = 0;  // degrees, north and east positive
  double timeZone = 0;                 // hours east of UTC
  std::vector<WeatherHour> hours;      // in file order
};

// Parses an EPW file's text: eight header lines (the first LOCATION), then
// one line per hour. Every data line must have the direct normal irradiance
// (field 15) present (not the missing mark 9999) and at least 0, month, day
// and hour valid. The hours must be the year's, each once and in order:
// month 1, day 1, hour 1 to month 12, day 31, hour 24 (8760 lines, or 8784
// with 29 February); the year column is not read. A failure's message names
// the file, the line and the field, or the hour found and the hour due.
Status ParseEpw(std::string_view text, const std::string& name, WeatherFile& out);
// A weather file for another place: one whose LOCATION lies more than
// kWeatherFarAway_km from the site (great-circle distance) or whose time
// zone differs from the site's by more than kWeatherOtherZone_h. Returns a
// sentence naming the file, its place and how far it is, or "" when it
// is near enough. Latitudes and longitudes in degrees (north and east
// positive), time zones in hours east of UTC.
inline constexpr double kWeatherFarAway_km = 50;
inline constexpr double kWeatherOtherZone_h = 1;
std::string WeatherLocationMismatch(const WeatherFile& w, double latitude_deg, double longitude_deg,
                                   double timeZone_h);

// Reads and parses the file at path.
Status ReadEpw(const std::string& path, WeatherFile& out);

}  // namespace umbra::assess
