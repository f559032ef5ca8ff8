#include "assess/epw.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/fileutil.h"

namespace umbra::assess {
namespace {

// The direct normal irradiance's field (0-based) and the mark of a missing value.
constexpr size_t kDniField = 14;
constexpr double kMissingDni = 9999;
constexpr size_t kHeaderLines = 8;

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool ToNumber(std::string_view field, double& out) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  if (field.empty() || field.size() > 40) return false;
  const std::string s(field);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ToWhole(std::string_view field, int lo, int hi, int& out) {
  double v = 0;
  if (!ToNumber(field, v) || std::trunc(v) != v || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

int DaysInMonth(int m) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return days[m - 1];
}

std::string HourText(int month, int day, int hour) {
  return "month " + std::to_string(month) + ", day " + std::to_string(day) + ", hour " + std::to_string(hour);
}

// The hour of the year due next: from month 1, day 1, hour 1 to month 12,
// day 31, hour 24, with 29 February only where the file gives it (a leap
// year's 8784 hours). The year column is not checked: a typical year takes
// each month from another year.
struct DueHour {
  int month = 1, day = 1, hour = 1;
  bool ended = false;  // the year's last hour was read

  // Takes h if it is the hour due (or 29 February, hour 1 where 1 March is due).
  bool Take(const WeatherHour& h) {
    if (ended) return false;
    const bool leapDay = month == 3 && day == 1 && hour == 1 && h.month == 2 && h.day == 29 && h.hour == 1;
    if (!leapDay && (h.month != month || h.day != day || h.hour != hour)) return false;
    month = h.month;
    day = h.day;
    if (++hour <= 24) return true;
    hour = 1;
    if (month == 12 && day == 31) {
      ended = true;
    } else if (day >= (month == 2 ? 28 : DaysInMonth(month))) {
      ++month;
      day = 1;
    } else {
      ++day;
    }
    return true;
  }
};

}  // namespace

Status ParseEpw(std::string_view text, const std::string& name, WeatherFile& out) {
  WeatherFile w;
  w.name = name;
  DueHour due;
  size_t lineNo = 0;
  size_t pos = 0;
  auto fail = [&](const std::string& what) {
    return Status::Error(name + ": line " + std::to_string(lineNo) + ": " + what);
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = Split(line);
    if (lineNo == 1) {
      if (f.front() != "LOCATION" || f.size() < 10) {
        return fail("not an EPW weather file: the first line must be LOCATION with 9 fields");
      }
      w.city = std::string(f[1]);
      w.country = std::string(f[3]);
      if (!ToNumber(f[6], w.latitude) || w.latitude < -90 || w.latitude > 90) {
        return fail("LOCATION latitude (field 7) must be a number from -90 to 90");
      }
      if (!ToNumber(f[7], w.longitude) || w.longitude < -180 || w.longitude > 180) {
        return fail("LOCATION longitude (field 8) must be a number from -180 to 180");
      }
      if (!ToNumber(f[8], w.timeZone) || w.timeZone < -12 || w.timeZone > 14) {
        return fail("LOCATION time zone (field 9) must be a number of hours from -12 to 14");
      }
      continue;
    }
    if (lineNo <= kHeaderLines) continue;
    if (line.empty() && pos >= text.size()) break;  // the final newline
    if (f.size() <= kDniField) {
      return fail("an hour's line has " + std::to_string(f.size()) + " fields: the file is cut short or not EPW");
    }
    WeatherHour h;
    if (!ToWhole(f[1], 1, 12, h.month)) return fail("month (field 2) must be a whole number from 1 to 12");
    if (!ToWhole(f[2], 1, DaysInMonth(h.month), h.day)) return fail("day (field 3) is not a day of its month");
    if (!ToWhole(f[3], 1, 24, h.hour)) return fail("hour (field 4) must be a whole number from 1 to 24");
    if (!ToNumber(f[kDniField], h.dni_W_m2)) return fail("direct normal irradiance (field 15) must be a number");
    if (h.dni_W_m2 >= kMissingDni) return fail("direct normal irradiance (field 15) is missing (9999)");
    if (h.dni_W_m2 < 0) return fail("direct normal irradiance (field 15) must not be negative");
    // a repeated, missing or shuffled hour would count some hours twice and others never
    if (due.ended) {
      return fail(HourText(h.month, h.day, h.hour) +
                  " after the year's last hour (month 12, day 31, hour 24): only hourly files of one year are read");
    }
    const DueHour before = due;
    if (!due.Take(h)) {
      return fail(HourText(h.month, h.day, h.hour) + " where " + HourText(before.month, before.day, before.hour) +
                  " is due: every hour of the year must appear once and in order");
    }
    w.hours.push_back(h);
  }
  if (lineNo < kHeaderLines) {
    return Status::Error(name + ": not an EPW weather file: it ends within its 8 header lines");
  }
  if (!due.ended) {
    return Status::Error(name + ": " + std::to_string(w.hours.size()) +
                         " hours: a weather file holds a whole year (8760 or 8784 hours); it is cut short");
  }
  out = std::move(w);
  return Status::OK();
}

std::string WeatherLocationMismatch(const WeatherFile& w, double latitude_deg, double longitude_deg,
                                   double timeZone_h) {
  // great-circle distance on a sphere of the Earth's mean radius (haversine)
  constexpr double kEarthRadius_km = 6371.0;
  constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
  const double dLat = (w.latitude - latitude_deg) * kDegToRad, dLon = (w.longitude - longitude_deg) * kDegToRad;
  const double a = std::pow(std::sin(dLat / 2), 2) + std::cos(latitude_deg * kDegToRad) *
                                                         std::cos(w.latitude * kDegToRad) *
                                                         std::pow(std::sin(dLon / 2), 2);
  const double distance_km = 2 * kEarthRadius_km * std::asin(std::min(1.0, std::sqrt(a)));
  const double zones_h = std::fabs(w.timeZone - timeZone_h);
  const bool far = distance_km > kWeatherFarAway_km, otherZone = zones_h > kWeatherOtherZone_h;
  if (!far && !otherZone) return "";
  char buf[320];
  std::snprintf(buf, sizeof buf, "(latitude %g, longitude %g, time zone %+g) lies %.0f km from the site",
                w.latitude, w.longitude, w.timeZone, distance_km);
  std::string out = "the weather file " + w.name + (w.city.empty() ? "" : " of " + w.city) + " " + buf;
  if (otherZone) {
    std::snprintf(buf, sizeof buf, " and %g hours from its time zone (%+g)", zones_h, timeZone_h);
    out += buf;
  }
  return out + ": its sunshine hours may not be the site's";
}

Status ReadEpw(const std::string& path, WeatherFile& out) {
  std::string text;
  if (Status st = ReadWholeFile(path, text, size_t{64} << 20); !st.ok()) return st;
  return ParseEpw(text, path, out);
}

}  // namespace umbra::assess
