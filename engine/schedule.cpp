#include "engine/schedule.h"

#include <cmath>

#include "core/datetime.h"
#include "core/geometry.h"

namespace umbra {
namespace {

// Day numbers compared at the millisecond the schedule keeps them to, so
// that a step that lands exactly on a bound is not lost to rounding.
double Ms(double dt) { return std::round(dt * MSecsPerDay); }

// A day has at most 1440 one-minute steps; walks are bounded beyond that so
// that a failed sunrise value can never stall a run.
constexpr int kMaxWalk = 3000;

// A range's dates are bounded too: a year of daily dates, with room to spare.
constexpr int kMaxRangeDates = 400;

}  // namespace

std::vector<double> PlanDates(const RunPlan& plan) {
  std::vector<double> dates;
  if (plan.dateMode == DateMode::List) {
    for (double d : plan.Dates) dates.push_back(DateOf(d));
    return dates;
  }
  const double last = DateOf(plan.stopDate);
  double d = DateOf(plan.startDate);
  for (int n = 0; d <= last && n < kMaxRangeDates; ++n) {
    dates.push_back(d);
    switch (plan.frequency) {
      case DateFrequency::TwoDays:
        d += 2;
        break;
      case DateFrequency::Week:
        d += 7;
        break;
      case DateFrequency::Month:
        d = IncMonth(d, 1);
        break;
      case DateFrequency::Day:
        d += 1;
        break;
    }
  }
  return dates;
}

DaySchedule ScheduleDate(const Site& site, DaylightSavingCache& ds, const RunPlan& plan, double date,
                         bool withSunTimes, const LatitudeWarning& warn) {
  DaySchedule day;
  day.date = date;
  // An interval below a minute would never reach the end of the day.
  const int step_min = plan.step_min < 1 ? 1 : plan.step_min;
  const double step_s = step_min * 60.0;
  if (withSunTimes || plan.start.sun || plan.stop.sun || plan.solarAnchor) {
    CalcSunriseSunset(site, ds, site.Latitude, site.Longitude, date, site.TimeZone, day.sunrise, day.sunset, warn);
    day.solarNoon = (day.sunrise + day.sunset) / 2;
    day.sunTimesKnown = true;
  }
  const double sunrise = day.sunrise, solarnoon = day.solarNoon;

  double time = date;
  if (plan.start.sun) {
    if (!plan.solarAnchor) {
      // the first step of the midnight grid after sunrise
      int k = 0;
      do {
        time = IncSeconds(time, step_s);
      } while (Ms(time) <= Ms(sunrise) && ++k < kMaxWalk);
    } else {
      // back from solar noon while the step before stays after sunrise
      time = solarnoon;
      for (int k = 0; k < kMaxWalk; ++k) {
        const double before = IncSeconds(time, -step_s);
        if (!(Ms(before) > Ms(sunrise))) break;
        time = before;
      }
    }
  } else {
    const double s = IncSeconds(date, plan.start.minutes * 60.0);
    if (!plan.solarAnchor) {
      time = s;
    } else {
      time = solarnoon;
      if (Ms(time) >= Ms(s)) {
        for (int k = 0; k < kMaxWalk; ++k) {
          const double before = IncSeconds(time, -step_s);
          if (!(Ms(before) >= Ms(s))) break;
          time = before;
        }
      } else {
        for (int k = 0; k < kMaxWalk && Ms(time) < Ms(s); ++k) time = IncSeconds(time, step_s);
      }
    }
  }

  const double stoptime = plan.stop.sun ? day.sunset : IncSeconds(date, plan.stop.minutes * 60.0);
  for (int k = 0; Ms(time) <= Ms(stoptime) && k < kMaxWalk; ++k) {
    day.steps.push_back(time);
    time = IncSeconds(time, step_s);
  }
  return day;
}

std::vector<int> StepsPerDate(const Site& site, const RunPlan& plan) {
  DaylightSavingCache ds;
  std::vector<int> steps;
  for (double d : PlanDates(plan)) steps.push_back(static_cast<int>(ScheduleDate(site, ds, plan, d).steps.size()));
  return steps;
}

std::vector<PlannedRow> PlannedRows(const Site& site, const RunPlan& plan) {
  DaylightSavingCache ds;
  std::vector<PlannedRow> rows;
  for (double d : PlanDates(plan)) {
    const DaySchedule day = ScheduleDate(site, ds, plan, d);
    for (double t : day.steps) {
      double altitude = 0, azimuth = 0;
      CalcSun(site, ds, t, altitude, azimuth);
      if (!SunHighEnough(altitude, plan.minAltitude_deg)) continue;
      rows.push_back(PlannedRow{d, t, plan.solarAnchor && RealEqual(day.solarNoon, t), altitude, azimuth});
    }
  }
  return rows;
}

}  // namespace umbra
