/*
 * Turns the last reported date index and step count into a clamped share of the run and a time
 * estimate, worked out afresh at each query.
 */
#include "engine/progress.h"

#include <algorithm>
#include <cmath>
#include <utility>


namespace umbra {

double ProgressFraction(int datesDone, int datesTotal, long stepsDone, long stepsTotal) {
  if (stepsTotal > 0) return std::clamp(double(stepsDone) / double(stepsTotal), 0.0, 1.0);
  if (datesTotal > 0) return std::clamp(double(datesDone) / datesTotal, 0.0, 1.0);
  return 0.0;
}

double RemainingSeconds(double elapsed_s, double fraction) {
  // Written as a negation so that a NaN fraction also gives -1.
  if (!(fraction > 0)) return -1;
  return elapsed_s * (1 - fraction) / fraction;
}

RunProgress::RunProgress(std::vector<int> stepsPerDate) : stepsPerDate_(std::move(stepsPerDate)) {
  for (int n : stepsPerDate_) stepsTotal_ += n;
}

void RunProgress::OnDateBegun(int index, std::string dateText) {
  dateIndex_ = index;
  currentDate_ = std::move(dateText);
}

void RunProgress::OnStepDone(long done) { stepsDone_ = done; }

void RunProgress::Complete() { complete_ = true; }

// The initial index -1 clamps to 0, an index past the schedule to the date count.
int RunProgress::datesDone() const {
  if (complete_) return datesTotal();
  // the date being processed is not done yet
  return std::clamp(dateIndex_, 0, datesTotal());
}

long RunProgress::stepsDone() const {
  if (complete_) return stepsTotal_;
  // Any reported count from 0 up replaces the sum by dates below.
  if (stepsDone_ >= 0) return std::min(stepsDone_, stepsTotal_);
  long steps = 0;
  const int done = datesDone();
  // With {10, 30, 60} and date index 2 this gives 10 + 30 = 40.
  for (int i = 0; i < done; ++i) steps += stepsPerDate_[static_cast<size_t>(i)];
  return steps;
}

}  // namespace umbra
