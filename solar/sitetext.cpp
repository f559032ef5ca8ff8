#include "solar/sitetext.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/textfmt.h"
#include "solar/solar.h"

namespace umbra {

std::string formatTimeZone(double timezone) {
  const double magnitude = std::fabs(timezone);
  double hours = std::trunc(magnitude);
  // Ties go to the even minute, like the platform's rounding.
  double minutes = std::nearbyint((magnitude - hours) * 60.0);
  // An offset a hair below a whole hour would otherwise read "h:60".
  if (minutes >= 60.0) {
    hours += 1.0;
    minutes = 0.0;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "UTC%c%.0f", timezone >= 0.0 ? '+' : '-', hours);
  std::string text = buf;
  if (minutes > 0.0) {
    std::snprintf(buf, sizeof buf, ":%02.0f", minutes);
    text += buf;
  }
  return text;
}

std::string PositionLabel(double longitude, double latitude) {
  std::string text = FormatFloat(std::fabs(longitude));
  text += longitude >= 0.0 ? "\u00B0E, " : "\u00B0W, ";
  text += FormatFloat(std::fabs(latitude));
  text += latitude >= 0.0 ? "\u00B0N" : "\u00B0S";
  return text;
}

std::string DaylightSavingLabel(int startNdx, int endNdx) {
  if (startNdx < 0 || startNdx >= static_cast<int>(DSStartValues.size())) return "";
  if (endNdx < 0 || endNdx >= static_cast<int>(DSEndValues.size())) return "";
  std::string text = "Daylight Saving starts ";
  text += DSStartValues[static_cast<std::size_t>(startNdx)];
  text += ", ends ";
  text += DSEndValues[static_cast<std::size_t>(endNdx)];
  return text;
}

std::string LocationCaption(const std::string& city, const std::string& country) {
  return city + ", " + country;
}

KeyDatePickers FillKeyDatePickers(int year, double timeZone) {
  const double marchEquinox = calcKeyDate(KeyDateTp::AutumnEquinox, year, timeZone);
  const double juneSolstice = calcKeyDate(KeyDateTp::WinterSolstice, year, timeZone);
  const double septemberEquinox = calcKeyDate(KeyDateTp::SpringEquinox, year, timeZone);
  const double decemberSolstice = calcKeyDate(KeyDateTp::SummerSolstice, year, timeZone);
  const int nextYear = year < std::numeric_limits<int>::max() ? year + 1 : year;
  const double nextMarchEquinox = calcKeyDate(KeyDateTp::AutumnEquinox, nextYear, timeZone);

  // Midpoints from the exact instants; only then are the key dates cut to days.
  KeyDatePickers p;
  p.dates = {std::trunc(marchEquinox),
             std::trunc((marchEquinox + juneSolstice) / 2.0),
             std::trunc(juneSolstice),
             std::trunc((juneSolstice + septemberEquinox) / 2.0),
             std::trunc(septemberEquinox),
             std::trunc((septemberEquinox + decemberSolstice) / 2.0),
             std::trunc(decemberSolstice),
             std::trunc((decemberSolstice + nextMarchEquinox) / 2.0)};
  p.checked = {true, false, true, false, true, false, true, false};
  return p;
}

}  // namespace umbra
