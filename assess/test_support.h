// Weather files made for the tests: EPW text with chosen direct normal
// irradiance hour by hour.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace umbra::assess {

// The eight header lines of an EPW file (London Gatwick's location line).
inline std::string EpwHeader() {
  return "LOCATION,London Gatwick,ENG,GBR,IWEC Data,037760,51.15,-0.18,0.0,62.0\n"
         "DESIGN CONDITIONS,0\n"
         "TYPICAL/EXTREME PERIODS,0\n"
         "GROUND TEMPERATURES,0\n"
         "HOLIDAYS/DAYLIGHT SAVINGS,No,0,0,0\n"
         "COMMENTS 1,Made for the tests\n"
         "COMMENTS 2,\n"
         "DATA PERIODS,1,1,Data,Sunday, 1/ 1,12/31\n";
}

// One hour's line: 35 fields, the direct normal irradiance (field 15) as given.
inline std::string EpwLine(int month, int day, int hour, const std::string& dni) {
  return "1999," + std::to_string(month) + "," + std::to_string(day) + "," + std::to_string(hour) +
         ",0,?9?9?9?9E0?9?9?9?9?9?9?9?9?9?9?9?9?9?9?9*9*9?9?9?9,7.0,3.5,78,101300,0,1415,300,0," + dni +
         ",0,0,0,0,0,180,2.1,5,3,20.0,1500,9,999999999,0,0.0000,0,88,0.000,0.0,0.0\n";
}

// A year of 8760 hours (8784 with 29 February when leap), dni(month, day,
// hour) W/m2 at each.
inline std::string EpwYear(const std::function<double(int, int, int)>& dni, bool leap = false) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string out = EpwHeader();
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= days[m - 1] + (leap && m == 2 ? 1 : 0); ++d) {
      for (int h = 1; h <= 24; ++h) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", dni(m, d, h));
        out += EpwLine(m, d, h, buf);
      }
    }
  }
  return out;
}

// The offset of the start of line n (1-based) of text.
inline size_t LineStart(const std::string& text, int n) {
  size_t pos = 0;
  for (int i = 1; i < n; ++i) pos = text.find('\n', pos) + 1;
  return pos;
}

}  // namespace umbra::assess
