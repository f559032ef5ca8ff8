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
// and hour valid. A failure's message names the file, the line and the field.
Status ParseEpw(std::string_view text, const std::string& name, WeatherFile& out);
// Reads and parses the file at path.
Status ReadEpw(const std::string& path, WeatherFile& out);

}  // namespace umbra::assess
