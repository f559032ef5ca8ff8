#include "solar/tzdb.h"

#include <chrono>
#include <exception>

#include <date/date.h>
#include <date/tz.h>

#include "core/datetime.h"

namespace umbra {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const date::time_zone* Locate(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {  // unknown name, or no database
    return nullptr;
  }
}

double Hours(seconds s) { return static_cast<double>(s.count()) / 3600.0; }

// The local standard-time day (a day number) of the instant t in a period of
// the given UTC offset and saving.
double LocalStandardDay(date::sys_seconds t, seconds offset, minutes save) {
  const auto local = t + offset - save;
  const date::year_month_day ymd{date::floor<date::days>(local)};
  return EncodeDate(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()));
}

}  // namespace

bool KnownTimeZone(const std::string& name) { return !name.empty() && Locate(name) != nullptr; }

ZoneYear ZoneChangesOfYear(const std::string& name, int year) {
  ZoneYear z;
  const date::time_zone* tz = Locate(name);
  if (tz == nullptr || year < 1 || year > 9999) return z;
  const double first = EncodeDate(year, 1, 1), next = EncodeDate(year + 1, 1, 1);
  try {
    // Periods from a day before the year to a day after it: every change whose
    // local day lies in the year is seen, whatever the zone's offset.
    const date::sys_seconds from = date::sys_days{date::year{year} / 1 / 1} - hours(24);
    const date::sys_seconds to = date::sys_days{date::year{year + 1} / 1 / 1} + hours(24);
    date::sys_info info = tz->get_info(from);
    // 1 January's standard offset: in daylight saving then (a southern
    // summer), that of the year's next period without it; one hour behind
    // when there is none
    const date::sys_info jan1 = tz->get_info(date::sys_days{date::year{year} / 1 / 1} + hours(12));
    const bool dsAtStart = jan1.save != minutes(0);
    seconds standard = jan1.offset - (dsAtStart ? seconds(hours(1)) : seconds(0));
    for (date::sys_info p = jan1; dsAtStart && p.end < to;) {
      p = tz->get_info(p.end);
      if (p.save == minutes(0)) {
        standard = p.offset;
        break;
      }
    }
    z.standardOffset_h = Hours(standard);
    bool started = false, ended = false;
    double start = 0, end = 0;
    z.anyDS = dsAtStart;
    while (info.end < to) {
      const date::sys_info after = tz->get_info(info.end);
      const bool wasDS = info.save != minutes(0), isDS = after.save != minutes(0);
      const double day = LocalStandardDay(info.end, info.offset, info.save);
      if (day >= first && day < next) {
        if (wasDS != isDS) {
          ++z.changes;
          const seconds step = isDS ? after.offset - info.offset : info.offset - after.offset;
          if (step != hours(1)) z.oneHour = false;
          if (isDS && !started) {
            started = true;
            start = day;
          }
          if (!isDS && !ended) {
            ended = true;
            end = day;
          }
          if (isDS) z.anyDS = true;
        } else if (info.offset - info.save != after.offset - after.save) {
          z.steadyOffset = false;
        }
      }
      info = after;
    }
    if (started && ended) {
      z.DS_Start = start;
      z.DS_End = end;
    } else if (started) {
      z.DS_Start = start;
      z.DS_End = next;
    } else if (ended) {
      z.DS_Start = first;
      z.DS_End = end;
    } else {
      z.DS_Start = z.DS_End = first;  // in force all year, when anyDS
    }
    z.ok = true;
  } catch (const std::exception&) {
    z = ZoneYear{};
  }
  return z;
}

}  // namespace umbra
