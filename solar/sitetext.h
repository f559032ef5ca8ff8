// Texts of the window's location box and the filling of the specific-date
// pickers: pure functions, shared by the window and the console program.
#pragma once

#include <array>
#include <string>

namespace umbra {

// "UTC+10", "UTC-9:30", "UTC+5:45", "UTC+0".
std::string formatTimeZone(double timezone);
// "151.2°E, 33.86°S" (UTF-8 degree sign; numbers by FormatFloat).
std::string PositionLabel(double longitude, double latitude);
// "Daylight Saving starts <start rule>, ends <end rule>", or "" when either
// index lies outside its table.
std::string DaylightSavingLabel(int startNdx, int endNdx);
// "City, Country".
std::string LocationCaption(const std::string& city, const std::string& country);

// The eight specific dates as the window fills them from the key dates of
// year (whole days) and their check marks: March equinox, midpoint, June
// solstice, midpoint, September equinox, midpoint, December solstice,
// midpoint to the next March equinox; the key dates checked.
struct KeyDatePickers {
  std::array<double, 8> dates{};
  std::array<bool, 8> checked{};
};
KeyDatePickers FillKeyDatePickers(int year, double timeZone);

}  // namespace umbra
