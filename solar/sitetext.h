// Texts of the window's location box and the filling of the specific-date
// pickers: pure functions, shared by the window and the console program.
#pragma once

#include <array>
#include <string>

namespace umbra {

// "UTC+10", "UTC-9:30", "UTC+5:45", "UTC+0": the sign (+ for 0 and above),
// the whole hours, then ":mm" only when the remaining minutes, rounded to the
// nearest (ties to even), are not 0; 60 rounded minutes carry into the hour.
// timezone in hours east of UTC.
std::string formatTimeZone(double timezone);
// "151.2°E, 33.86°S" (UTF-8 degree sign; numbers by FormatFloat, so in the
// C library's current locale). Degrees, east and north positive; 0 (and -0)
// counts as east and north.
std::string PositionLabel(double longitude, double latitude);
// "Daylight Saving starts <start rule>, ends <end rule>", or "" when either
// index lies outside its table.
std::string DaylightSavingLabel(int startNdx, int endNdx);
// "City, Country".
std::string LocationCaption(const std::string& city, const std::string& country);

// The eight specific dates as the window fills them from the key dates of
// year (whole days) and their check marks: March equinox, midpoint, June
// solstice, midpoint, September equinox, midpoint, December solstice,
// midpoint to the next March equinox; the key dates checked. The midpoints
// come from the exact instants (calcKeyDate in timeZone, hours east of UTC),
// then every date is truncated to its day. Years outside 2020..3000 give the
// events of the nearest of those years (calcKeyDate's clamp).
struct KeyDatePickers {
  std::array<double, 8> dates{};
  std::array<bool, 8> checked{};
};
KeyDatePickers FillKeyDatePickers(int year, double timeZone);

}  // namespace umbra
