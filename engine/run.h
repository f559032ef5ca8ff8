// A run as values: what it is asked to do (RunPlan, OutputSpec), the three
// controls a host may change while it runs (RunControls), and what it gives
// back (RunResult, with its RunOutcome).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/status.h"
#include "engine/host.h"
#include "engine/summary.h"
#include "engine/sunmap.h"
#include "output/writer.h"

namespace umbra {

// How often a date range is sampled.
enum class DateFrequency { Day, TwoDays, Week, Month };

// One end of the daily window: the sun's (sunrise for the start, sunset for
// the stop) or a clock time.
struct DayBound {
  bool sun = true;  // "Sunrise" / "Sunset"
  int minutes = 0;  // after midnight, local clock time; used when !sun

  static constexpr DayBound Sun() { return DayBound{}; }
  static constexpr DayBound Clock(int minutesAfterMidnight) { return DayBound{false, minutesAfterMidnight}; }
  friend bool operator==(const DayBound&, const DayBound&) = default;
};

// The clock times the daily window offers: starts 4:00 to 17:00 and stops
// 7:00 to 20:00, in 15-minute steps.
inline constexpr int kClockStep_min = 15;
inline constexpr int kFirstStartClock_min = 4 * 60;
inline constexpr int kLastStartClock_min = 17 * 60;
inline constexpr int kFirstStopClock_min = 7 * 60;
inline constexpr int kLastStopClock_min = 20 * 60;

enum class DateMode { Range, List };

// What a run computes: its dates, the daily window, the step, and how.
struct RunPlan {
  DateMode dateMode = DateMode::Range;
  // List: the dates in the order given (day numbers; the time of day is
  // dropped when the run takes them).
  std::vector<double> Dates;
  // Range: first and last date, both included, sampled at frequency.
  double startDate = 0;
  double stopDate = 0;
  DateFrequency frequency = DateFrequency::Day;

  DayBound start;  // Sun(): "Sunrise"
  DayBound stop;   // Sun(): "Sunset"
  int step_min = 15;
  bool solarAnchor = false;  // steps placed on solar noon rather than on the midnight grid
  int minAltitude_deg = 1;   // steps with the sun lower are not computed
  int SpeedSetting = 5;      // 0 fastest .. 9 most accurate
  bool BlankLines = true;    // a blank row after each date
  // The shaded shares of each step as exact areas (the union of the casting
  // polygons projected along the sun, clipped to the face, over the face's
  // area) instead of the sample grid's counts. The grid is still laid out
  // once, to check the face as any run does, but no step scans it: a run
  // with exact shares keeps no sun-hours map (OutputSpec::keepSunMap is
  // ignored) and uses one thread.
  bool exactShares = false;
};

// The messages for dates that cannot be run (shown as they stand).
inline constexpr char kNoDatesMessage[] = "No Dates Specified\r\n\r\nProcessing cancelled";
inline constexpr char kStopBeforeStartMessage[] =
    "Stop Date may not be before Start Date\r\n\r\nProcessing cancelled";
inline constexpr char kMoreThanAYearMessage[] =
    "Stop Date may not be more than a year after Start Date\r\n\r\nProcessing cancelled";
inline constexpr char kInvalidDateMessage[] = "Invalid date\r\n\r\nProcessing cancelled";

// Checks a plan's dates and makes them whole days: a list must hold at
// least one date, a range may not run backwards nor span more than a year.
// On failure (Refused) the message is the text to show and plan is unchanged.
Status CheckPlanDates(RunPlan& plan);

// Where and how the results are written.
struct OutputSpec {
  bool usingExcel = false;  // a workbook; else CSV
  std::string FileName;
  // Set by the Start from the question it asks when FileName exists.
  ExistingFileChoice existing = ExistingFileChoice::New;
  std::string SheetName;  // appending to a workbook: the sheet
  bool newSheet = false;  // ... which is made new
  std::string dataDir;    // folder of the default workbooks and templates
  // Also write the sun-hours summary beside the results: a "Summary" sheet
  // in a workbook, NAME.summary.csv beside a CSV file.
  bool summaryFile = false;
  // Return these in the RunResult.
  bool keepSummary = false;
  bool keepSunMap = false;
  bool keepRows = false;
};

// What a host may change while a run goes on. The host owns it and keeps it
// alive until the worker has been joined; written with release, read with
// acquire.
class RunControls {
 public:
  bool debug() const { return showDebugInfo_.load(std::memory_order_acquire); }
  void setDebug(bool on) { showDebugInfo_.store(on, std::memory_order_release); }
  int minAltitude() const { return minAltitude_deg_.load(std::memory_order_acquire); }
  void setMinAltitude(int deg) { minAltitude_deg_.store(deg, std::memory_order_release); }
  bool stopped() const { return stopRequested_.load(std::memory_order_acquire); }
  void requestStop(bool on = true) { stopRequested_.store(on, std::memory_order_release); }
  // The Stop flag itself, for a signal handler: storing to a lock-free
  // atomic is all a handler may do.
  std::atomic<bool>& stopFlag() { return stopRequested_; }

 private:
  std::atomic<bool> showDebugInfo_{false};
  std::atomic<int> minAltitude_deg_{1};
  std::atomic<bool> stopRequested_{false};
};

// What a run gives back once its worker has been joined.
struct RunResult {
  RunOutcome outcome;
  bool everyStepRan = false;  // the schedule was walked to its end
  long rowsWritten = 0;
  double lastStep = 0;  // the time of the last row computed and written; 0 before the first
  std::optional<StudySummary> summary;  // when OutputSpec asked for it (keepSummary or summaryFile)
  std::optional<SunMap> sunMap;         // when OutputSpec::keepSunMap; empty when its counters could not be had
  std::vector<ResultRow> rows;          // every row written, when OutputSpec::keepRows
};

}  // namespace umbra
