// What the engine needs from whoever runs it (the window, the console
// program, a test). The worker calls these on its own thread; the window's
// host marshals them to its thread, in order.
#pragma once

#include <string>

namespace umbra {

enum class MessageKind { Information, Warning, Error };

// How a run ended.
enum class RunOutcomeCode {
  Completed,      // every step ran and the results were written
  Stopped,        // Stop ended it; the rows so far were written, marked incomplete
  Refused,        // it could not begin (the grid, the output could not be opened); nothing was written
  OutputFailed,   // the results could not all be written; the user's file was left as it was
  InternalError,  // an unexpected error ended it; the rows so far were written, marked incomplete
};

struct RunOutcome {
  RunOutcomeCode code = RunOutcomeCode::Completed;
  // What went wrong, as it was shown; empty for Completed and Stopped.
  std::string message;

  bool completed() const { return code == RunOutcomeCode::Completed; }
  bool failed() const { return code != RunOutcomeCode::Completed && code != RunOutcomeCode::Stopped; }
};

class RunHost {
 public:
  virtual ~RunHost() = default;
  // Appends a status line to the memo (queued; order is kept).
  virtual void StatusLine(const std::string& line) = 0;
  // Shows a modal message and returns when it was acknowledged.
  virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
  // The run's outcome is known and no more steps run; called once, before
  // RunIdle and the end-of-run messages, so that a host can stop its
  // clock and show the end while a closing message waits for the user.
  virtual void RunOutcomeKnown(const RunOutcome& outcome) { (void)outcome; }
  // The run does no more work (only its end-of-run messages and lines are
  // still to come): a host may let the user begin another.
  virtual void RunIdle() {}
  // A date of the run begins: its place in the run's dates (from 0) and the
  // date (its midnight). Comes after the date's status lines begin.
  virtual void DateBegun(int index, double date) {
    (void)index;
    (void)date;
  }
  // A time step of the run is done, shaded or left out (sun too low): done
  // steps of total (every date's steps, as StepsPerDate counts them).
  virtual void StepDone(long done, long total) {
    (void)done;
    (void)total;
  }
  // Called last, after the end-of-run status lines; the worker's body
  // returns right after it. everyStepRan: the schedule was walked to its end
  // (also when only writing the results failed afterwards).
  virtual void RunEnded(const RunOutcome& outcome, bool everyStepRan) {
    (void)outcome;
    (void)everyStepRan;
  }
};

}  // namespace umbra
