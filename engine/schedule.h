// The schedule of a run: the dates a plan names and the time steps of each
// date. The worker walks exactly these steps; the progress bar, the captions
// and the pictures count and name the same ones from here.
#pragma once

#include <vector>

#include "core/study.h"
#include "engine/run.h"
#include "solar/solar.h"

namespace umbra {

// The dates of a plan (day numbers of their midnights) in the order the run
// takes them: the list as given, or the range at its frequency.
std::vector<double> PlanDates(const RunPlan& plan);

// The steps of one date.
struct DaySchedule {
  double date = 0;
  // Local clock times; known when the plan's window or anchor needs them
  // or they were asked for, else 0.
  bool sunTimesKnown = false;
  double sunrise = 0, sunset = 0, solarNoon = 0;
  // Every step of the daily window, in order: the sun may be below the
  // minimum altitude at some (those give no row).
  std::vector<double> steps;
};

// The steps of date: from the start of the daily window (the first step of
// the midnight grid after sunrise, a clock time, or, anchored, the step
// grid through solar noon) to its stop, both included, step_min apart.
// withSunTimes computes sunrise and sunset even when the window does not
// need them. warn gets the latitude warning of a site beyond 89 degrees.
DaySchedule ScheduleDate(const Site& site, DaylightSavingCache& ds, const RunPlan& plan, double date,
                         bool withSunTimes = false, const LatitudeWarning& warn = {});

// Whether a step with the sun at altitude_deg gives a row; NaN counts as high enough.
inline bool SunHighEnough(double altitude_deg, int minAltitude_deg) { return !(altitude_deg < minAltitude_deg); }

// The number of steps of each date of the plan, in order (steps below the
// minimum altitude included).
std::vector<int> StepsPerDate(const Site& site, const RunPlan& plan);

// One step that gives a row: its date, time and the sun there.
struct PlannedRow {
  double date = 0;
  double time = 0;
  bool solarNoon = false;  // the anchored solar-noon step
  double altitude_deg = 0, azimuth_deg = 0;  // CalcSun at time
};
// Every row the plan gives (the sun at plan.minAltitude_deg or higher), in
// the order the run writes them.
std::vector<PlannedRow> PlannedRows(const Site& site, const RunPlan& plan);

}  // namespace umbra
