// Progress of a run as its hosts show it (the console's bar, the window's
// progress bar): how far the worker's typed events (RunHost::DateBegun,
// StepDone) say it has come against the steps the schedule gives each date
// (StepsPerDate). Nothing here runs the worker or changes its state.
#pragma once

#include <string>
#include <vector>


namespace umbra {

// The share of the run done, 0..1: by steps when stepsTotal > 0, else by
// dates; 0 when there is nothing to count.
double ProgressFraction(int datesDone, int datesTotal, long stepsDone, long stepsTotal);
// Seconds left at the pace so far; negative (unknown) while fraction is 0.
double RemainingSeconds(double elapsed_s, double fraction);

// Counts a run's progress from the worker's events. A date counts as done
// once the next one begins (or the run completes); steps count as the
// worker reports them.
class RunProgress {
 public:
  RunProgress() = default;
  // stepsPerDate: StepsPerDate of the run's site and plan.
  explicit RunProgress(std::vector<int> stepsPerDate);

  // RunHost::DateBegun and StepDone: date index begins, named dateText;
  // done steps of the run are done. Before any step is reported the steps
  // of the dates done count.
  void OnDateBegun(int index, std::string dateText);
  void OnStepDone(long done);
  // The run completed: every date is done.
  void Complete();

  int datesTotal() const { return static_cast<int>(stepsPerDate_.size()); }
  // Dates finished: those before the date being processed.
  int datesDone() const;
  // The date being processed, as OnDateBegun named it; "" before the first.
  const std::string& currentDate() const { return currentDate_; }
  long stepsTotal() const { return stepsTotal_; }
  long stepsDone() const;
  double fraction() const { return ProgressFraction(datesDone(), datesTotal(), stepsDone(), stepsTotal()); }

 private:
  std::vector<int> stepsPerDate_;
  long stepsTotal_ = 0;
  int dateIndex_ = -1;  // the date being processed
  long stepsDone_ = -1;  // from OnStepDone; -1: counted by dates
  bool complete_ = false;
  std::string currentDate_;
};

}  // namespace umbra
