// The console's side of a run: status lines and messages on stderr, in the
// order the engine gives them, or a progress bar on a terminal. Output is
// held until Release(), so that the Start's own lines come first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/progress.h"

namespace umbra {

class ConsoleHost : public RunHost {
 public:
  ConsoleHost(bool showLines, bool showBar) : showLines_(showLines), showBar_(showBar) {}

  void SetSchedule(std::vector<int> stepsPerDate);

  void StatusLine(const std::string& line) override;
  // Errors (a refused or failed run says why) are shown even when status lines are not.
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void DateBegun(int index, double date) override;
  void StepDone(long done, long total) override;
  void RunEnded(const RunOutcome& outcome, bool everyStepRan) override;

  // Prints what was held and everything from now on.
  void Release();
  // Waits up to the given time for the end of the run; redraws the bar.
  bool WaitEnded(std::chrono::milliseconds timeout);
  void FinishBar();

  // Read after the worker has been joined.
  const RunOutcome& outcome() const { return outcome_; }
  bool everyStepRan() const { return everyStepRan_; }

 private:
  void Emit(const std::string& line);
  void Print(const std::string& line);
  void DrawBar();

  std::mutex mu_;
  std::condition_variable cv_;
  bool showLines_, showBar_;
  bool released_ = false, barShown_ = false, ended_ = false;
  bool stopLinePrinted_ = false;
  // until the worker says otherwise
  RunOutcome outcome_{RunOutcomeCode::InternalError, "the run did not end"};
  bool everyStepRan_ = false;
  std::vector<std::string> held_;
  RunProgress progress_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace umbra
