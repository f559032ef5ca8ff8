// What the shading chart of one date shows, worked out once from the rows so
// that the window's chart and the saved picture draw the same lines, bands
// and marks; each keeps only its toolkit's drawing. No Qt and no Cairo here.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "output/writer.h"

namespace umbra::render {

// What a line stands for; the drawing picks its colour and pen from it.
enum class ChartLineRole { Existing, Proposal, Combined };

// x: the hour of the date (past 24 for a step after midnight), y: percent.
struct ChartPoint {
  double hour = 0, pct = 0;
};

struct ChartLine {
  std::string name;  // the legend's name
  ChartLineRole role = ChartLineRole::Existing;
  // The combined line is dashed: where one group alone gives all the shade
  // the two lines coincide, and the group's colour shows through the gaps.
  bool dashed = false;
  // A dot at every step; never on the dashed line, whose gaps stay clear.
  bool markers = false;
  // Unbroken pieces in time order: a line breaks where the sun is behind the
  // face, at a failed step or a value that is not a number, and where steps
  // are missing (the sun below the minimum altitude). A piece of one point
  // has no line and is drawn as a dot whatever markers says.
  std::vector<std::vector<ChartPoint>> runs;
};

// Hours with the sun behind the face: a run of such steps, half a step either
// side, within the chart's hours.
struct HourBand {
  double from = 0, to = 0;
};

struct HourTick {
  double hour = 0;
  std::string label;  // "07:00"
};

struct ShadingChartModel {
  double date = std::numeric_limits<double>::quiet_NaN();  // midnight of the date; NaN when unknown
  std::string title;    // "Shaded share of the face — 21 June 2024" (English, as on every picture)
  std::string caption;  // the line naming the study
  std::string xLabel = "Time of day (local clock)";
  std::string yLabel = "Shaded share of the face (%)";
  double xMin = 0, xMax = 24;  // whole hours, at least 2 apart
  double yMin = 0, yMax = 100, yStep = 20;
  double halfStep = 0.125;  // half the step interval, hours
  // "Existing (group 1)"; with two groups then "Proposal (group 2)" and the
  // dashed "Existing + proposal". Present even without points, so that a
  // legend can list them.
  std::vector<ChartLine> lines;
  std::vector<HourBand> behind;
  std::string behindLabel = "Sun behind the face";
  std::optional<double> solarNoon;  // the hour of the date's solar-noon step
  std::string solarNoonLabel = "Solar noon";
  // Why there are no lines when no step was processed; "" when there are.
  std::string note;
};

// The rows whose study date (StudyDateOf) is date, in time order; rows with
// the same time keep their order, a time that is not a number goes last.
std::vector<ResultRow> RowsOfDate(const std::vector<ResultRow>& rows, double date);

// The chart of date (a day number; its midnight is taken) from rows, which
// may hold other dates too and need not be in order: a step further than two
// days from the date's midnight, or without a usable time, is left out.
// date NaN: the date of the first row with a time. step_min: the run's
// step; 0 takes it from the rows (their most usual gap). twoGroups false:
// the group 1 line only.
ShadingChartModel MakeShadingChartModel(const std::vector<ResultRow>& rows, double date, bool twoGroups,
                                        const std::string& caption, int step_min = 0);

// The labelled hours of the chart's time axis: the multiples of everyHours
// (>= 1) from xMin to xMax.
std::vector<HourTick> HourTicks(const ShadingChartModel& model, int everyHours);
// The clock time of an hour of the date: "07:00"; 24 is "24:00", the end of
// the day; later hours are those of the next day ("01:00").
std::string HourLabel(double hour);

// The line that names a study on its pictures: "Sydney, Australia: 21 June
// 2026, 15-minute steps", or with "N dates, FIRST to LAST" for several dates
// (English month names, whatever the locale). site "" leaves the site out.
std::string StudyCaption(const std::string& site, const std::vector<double>& dates, int step_min);

}  // namespace umbra::render
