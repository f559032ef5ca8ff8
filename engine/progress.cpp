#include "engine/progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra {

std::vector<double> RunDatesOf(const StartRequest& req) {
  std::vector<double> dates;
  if (req.dates.specificDates) {
    for (size_t i = 0; i < 8; ++i) {
      if (req.dates.checked[i]) dates.push_back(DateOf(req.dates.pickers[i]));
    }
  } else {
    const double first = DateOf(req.dates.startDate), last = DateOf(req.dates.endDate);
    double d = first;
    for (int n = 0; d <= last && n < 400; ++n) {
      dates.push_back(d);
      d = req.freqNdx == 3 ? IncMonth(d, 1) : d + (req.freqNdx == 0 ? 1 : req.freqNdx == 1 ? 2 : 7);
    }
  }
  return dates;
}

int StepsOnDate(RunState& rs, double date, int startNdx, int stopNdx, int interval_min, bool solarAnchor) {
  // whole seconds after the date's midnight
  const double inc = interval_min * 60.0;
  double rise = 0, set = 86400, noon = 43200;
  if (startNdx == 0 || stopNdx == 0 || solarAnchor) {
    double sunrise = 0, sunset = 0;
    CalcSunriseSunset(rs, rs.Latitude, rs.Longitude, date, rs.TimeZone, sunrise, sunset, {});
    rise = std::round((sunrise - date) * SecondsPerDay);
    set = std::round((sunset - date) * SecondsPerDay);
    noon = (rise + set) / 2;
  }
  double first = 0;
  const double startClock = (225 + 15 * startNdx) * 60.0;
  if (startNdx == 0 && !solarAnchor) {
    first = (std::floor(rise / inc) + 1) * inc;
  } else if (startNdx == 0) {
    first = noon - std::floor((noon - rise) / inc) * inc;
    if (first <= rise) first += inc;
  } else if (!solarAnchor) {
    first = startClock;
  } else {
    first = noon + std::ceil((startClock - noon) / inc) * inc;
  }
  const double stop = stopNdx == 0 ? set : (405 + 15 * stopNdx) * 60.0;
  if (!(first <= stop)) return 0;
  return static_cast<int>(std::floor((stop - first) / inc)) + 1;
}

std::vector<int> StepSchedule(const RunState& site, const StartRequest& req) {
  RunState own;
  own.Latitude = site.Latitude;
  own.Longitude = site.Longitude;
  own.TimeZone = site.TimeZone;
  own.useDS = site.useDS;
  own.DS_Start_Ndx = site.DS_Start_Ndx;
  own.DS_End_Ndx = site.DS_End_Ndx;
  std::vector<int> steps;
  for (double d : RunDatesOf(req))
    steps.push_back(StepsOnDate(own, d, req.startNdx, req.stopNdx, req.interval, req.solarAnchor));
  return steps;
}

double ProgressFraction(int datesDone, int datesTotal, long stepsDone, long stepsTotal) {
  if (stepsTotal > 0) return std::clamp(double(stepsDone) / double(stepsTotal), 0.0, 1.0);
  if (datesTotal > 0) return std::clamp(double(datesDone) / datesTotal, 0.0, 1.0);
  return 0.0;
}

double RemainingSeconds(double elapsed_s, double fraction) {
  if (!(fraction > 0)) return -1;
  return elapsed_s * (1 - fraction) / fraction;
}

RunProgress::RunProgress(std::vector<int> stepsPerDate) : stepsPerDate_(std::move(stepsPerDate)) {
  for (int n : stepsPerDate_) stepsTotal_ += n;
}

bool RunProgress::OnStatusLine(std::string_view line) {
  const std::string_view prefix = kProcessingLinePrefix;
  if (line.substr(0, prefix.size()) != prefix) return false;
  ++dateIndex_;
  currentDate_ = std::string(line.substr(prefix.size()));
  return true;
}

void RunProgress::Complete() { complete_ = true; }

int RunProgress::datesDone() const {
  if (complete_) return datesTotal();
  // the date being processed is not done yet
  return std::clamp(dateIndex_, 0, datesTotal());
}

long RunProgress::stepsDone() const {
  long steps = 0;
  const int done = datesDone();
  for (int i = 0; i < done; ++i) steps += stepsPerDate_[static_cast<size_t>(i)];
  return steps;
}

}  // namespace umbra
