#include "render/chart_model.h"

#include <algorithm>
#include <cmath>

#include "core/datetime.h"
#include "render/draw_util.h"

namespace umbra::render {

namespace {

// Rows further than this from their date's midnight are not a time of that day.
constexpr double kHourLimit = 48;
// Dots on the lines only while they stay apart.
constexpr std::size_t kMostMarkedSteps = 50;

struct Step {
  double hour = 0;
  const ResultRow* row = nullptr;
};

// A time that is not a number sorts after every other, so the order stays strict.
bool EarlierTime(const ResultRow& a, const ResultRow& b) {
  if (std::isnan(a.time)) return false;
  if (std::isnan(b.time)) return true;
  return a.time < b.time;
}

// The step interval in hours: the run's, or the median gap between the
// steps, which a gap left by skipped steps barely moves.
double StepHours(const std::vector<Step>& steps, int step_min) {
  if (step_min > 0) return step_min / 60.0;
  std::vector<double> gaps;
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const double g = steps[k].hour - steps[k - 1].hour;
    if (g > 1e-6) gaps.push_back(g);
  }
  if (gaps.empty()) return 0.25;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  return gaps[gaps.size() / 2];
}

}  // namespace

std::vector<ResultRow> RowsOfDate(const std::vector<ResultRow>& rows, double date) {
  std::vector<ResultRow> out;
  for (const ResultRow& r : rows)
    if (StudyDateOf(r) == date) out.push_back(r);
  std::stable_sort(out.begin(), out.end(), EarlierTime);
  return out;
}

ShadingChartModel MakeShadingChartModel(const std::vector<ResultRow>& rows, double date, bool twoGroups,
                                        const std::string& caption, int step_min) {
  ShadingChartModel m;
  m.caption = caption;
  // midnight of the date, a hair of rounding below it included
  if (std::isfinite(date) && std::fabs(date) < 1e7) date = DateOf(date + 1e-8);
  if (!std::isfinite(date)) {
    for (const ResultRow& r : rows)
      if (std::isfinite(r.time)) {
        date = StudyDateOf(r);
        break;
      }
  }
  m.date = date;
  const std::string day = detail::LongDate(date);
  m.title = "Shaded share of the face" + (day.empty() ? "" : " \u2014 " + day);

  m.lines.push_back({"Existing (group 1)", ChartLineRole::Existing, false, false, {}});
  if (twoGroups) {
    m.lines.push_back({"Proposal (group 2)", ChartLineRole::Proposal, false, false, {}});
    m.lines.push_back({"Existing + proposal", ChartLineRole::Combined, true, false, {}});
  }

  const std::vector<ResultRow> dayRows = RowsOfDate(rows, date);
  std::vector<Step> steps;
  steps.reserve(dayRows.size());
  for (const ResultRow& r : dayRows) {
    const double h = (r.time - date) * 24;
    if (std::isfinite(h) && std::fabs(h) <= kHourLimit) steps.push_back({h, &r});
  }

  std::size_t processed = 0, behind = 0;
  for (const Step& s : steps) {
    if (s.row->result == TProcessResult::ProcessOK) ++processed;
    if (s.row->result == TProcessResult::WrongFace) ++behind;
  }
  if (processed == 0)
    m.note = steps.empty()               ? "No steps on this date"
             : behind == steps.size()    ? "The sun is behind the face at every step"
                                         : "No shading results on this date";
  if (steps.empty()) return m;

  const double step = StepHours(steps, step_min);
  m.halfStep = std::min(step, 2.0) / 2;
  // the hours of every step and its half step either side, in whole hours;
  // a step's hour is a little off (a fraction of a day number), never by a
  // microsecond, so an edge on a whole hour stays there
  const auto [lo, hi] = std::minmax_element(steps.begin(), steps.end(),
                                            [](const Step& a, const Step& b) { return a.hour < b.hour; });
  constexpr double kRounding = 1e-6;
  m.xMin = std::floor(lo->hour - m.halfStep + kRounding);
  m.xMax = std::ceil(hi->hour + m.halfStep - kRounding);
  if (m.xMax - m.xMin < 2) {
    m.xMin -= 1;
    m.xMax += 1;
  }

  for (std::size_t i = 0; i < steps.size();) {
    if (steps[i].row->result != TProcessResult::WrongFace) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < steps.size() && steps[j + 1].row->result == TProcessResult::WrongFace) ++j;
    m.behind.push_back({std::max(m.xMin, steps[i].hour - m.halfStep), std::min(m.xMax, steps[j].hour + m.halfStep)});
    i = j + 1;
  }

  // A step further from the previous one than this means steps in between
  // were not processed.
  const double maxGap = 1.5 * step + 1e-6;
  for (ChartLine& line : m.lines) {
    const double ResultRow::*pct = line.role == ChartLineRole::Existing   ? &ResultRow::pctA
                                   : line.role == ChartLineRole::Proposal ? &ResultRow::pctB
                                                                          : &ResultRow::pctTot;
    line.markers = !line.dashed && processed <= kMostMarkedSteps;
    std::vector<ChartPoint> run;
    double last = 0;
    for (const Step& s : steps) {
      const double v = s.row->*pct;
      const bool usable = s.row->result == TProcessResult::ProcessOK && std::isfinite(v);
      if (!run.empty() && (!usable || s.hour - last > maxGap)) {
        line.runs.push_back(std::move(run));
        run.clear();
      }
      if (!usable) continue;
      run.push_back({s.hour, v});
      last = s.hour;
    }
    if (!run.empty()) line.runs.push_back(std::move(run));
  }

  for (const Step& s : steps)
    if (s.row->solarNoon) {
      m.solarNoon = s.hour;  // one noon a day
      break;
    }
  return m;
}

std::vector<HourTick> HourTicks(const ShadingChartModel& model, int everyHours) {
  std::vector<HourTick> ticks;
  if (everyHours < 1 || !std::isfinite(model.xMin) || !std::isfinite(model.xMax)) return ticks;
  for (long long h = static_cast<long long>(std::ceil(model.xMin)); h <= model.xMax; ++h)
    if (h % everyHours == 0) ticks.push_back({static_cast<double>(h), HourLabel(static_cast<double>(h))});
  return ticks;
}

std::string HourLabel(double hour) {
  const long long whole = std::llround(hour);
  if (whole == 24) return "24:00";  // the end of the day, not the next midnight
  long long h = whole % 24;
  if (h < 0) h += 24;
  return (h < 10 ? "0" : "") + std::to_string(h) + ":00";
}

std::string StudyCaption(const std::string& site, const std::vector<double>& dates, int step_min) {
  std::string when;
  if (dates.size() == 1) {
    when = detail::LongDate(dates.front());
  } else if (!dates.empty()) {
    const auto [lo, hi] = std::minmax_element(dates.begin(), dates.end());
    when = std::to_string(dates.size()) + " dates, " + detail::LongDate(*lo) + " to " + detail::LongDate(*hi);
  }
  std::string study = when.empty() ? "" : when + ", ";
  study += std::to_string(step_min) + "-minute steps";
  return site.empty() ? study : site + ": " + study;
}

}  // namespace umbra::render
