// The stop signals of a console run: SIGINT, SIGTERM and SIGHUP all act as
// Stop: the worker finishes its current step, the output is completed and
// renamed into place, and the program exits with 128 + the signal's number.
#pragma once

#include <atomic>

namespace umbra {

// Installs the handler for the stop signals. A signal the program was
// started with ignored (nohup, a background job) stays ignored.
void InstallStopHandlers();

// Whether a stop signal has come.
bool StopSignalled();

// The exit status of a run stopped by a signal (130 when none is known).
int StoppedStatus();

// While it lives, a stop signal also sets the run's stop flag. The handlers
// outlive this run's state: they must not reach it once it is gone.
class StopFlagScope {
 public:
  explicit StopFlagScope(std::atomic<bool>& flag);
  ~StopFlagScope();
  StopFlagScope(const StopFlagScope&) = delete;
  StopFlagScope& operator=(const StopFlagScope&) = delete;
};

}  // namespace umbra
