/*
 * Prints a run's status lines, messages and progress bar on stderr. Text that comes before Release
 * waits in held_; afterwards each line wipes the bar, takes its place and has the bar drawn again
 * below. The public methods defined here take mu_, while Emit, Print and DrawBar expect it to be
 * held already: locking it again there would deadlock. RunEnded stores the result before it sets
 * ended_ and wakes WaitEnded. SetSchedule replaces progress_, so it belongs before the first step.
 */
#include "cli/console_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <utility>

#include "cli/cliutil.h"
#include "core/textfmt.h"
#include "engine/worker.h"

namespace umbra {
namespace {

int TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

}  // namespace

void ConsoleHost::SetSchedule(std::vector<int> stepsPerDate) {
  std::lock_guard<std::mutex> lk(mu_);
  progress_ = RunProgress(std::move(stepsPerDate));
}

void ConsoleHost::StatusLine(const std::string& line) {
  std::lock_guard<std::mutex> lk(mu_);
  // Noted only when the line is really shown; otherwise RunEnded prints it, so a stopped run shows
  // it even with status lines off.
  if (line == kStoppedByUser) stopLinePrinted_ = showLines_;
  if (showLines_) Emit(line);
}

void ConsoleHost::DateBegun(int index, double date) {
  std::lock_guard<std::mutex> lk(mu_);
  progress_.OnDateBegun(index, FormatDate_ddmmmyy(date));
}

// The bar is redrawn by WaitEnded, a few times a second, not at every step.
void ConsoleHost::StepDone(long done, long total) {
  std::lock_guard<std::mutex> lk(mu_);
  (void)total;  // the schedule's, as SetSchedule gave it
  progress_.OnStepDone(done);
}

void ConsoleHost::ShowMessage(MessageKind kind, const std::string& text) {
  std::lock_guard<std::mutex> lk(mu_);
  (void)kind;
  Emit(ConsoleText(text));
}

void ConsoleHost::RunEnded(const RunOutcome& outcome, bool everyStepRan) {
  std::lock_guard<std::mutex> lk(mu_);
  outcome_ = outcome;
  everyStepRan_ = everyStepRan;
  if (outcome.code == RunOutcomeCode::Stopped && !stopLinePrinted_) Emit(kStoppedByUser);
  ended_ = true;
  cv_.notify_all();
}

void ConsoleHost::Release() {
  std::lock_guard<std::mutex> lk(mu_);
  released_ = true;
  // Print rather than Emit, so the bar is drawn once, below the last held line.
  for (const std::string& line : held_) Print(line);
  held_.clear();
  DrawBar();
}

bool ConsoleHost::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  // The predicate covers an end that came before the wait, and spurious wake-ups.
  cv_.wait_for(lk, timeout, [&] { return ended_; });
  DrawBar();
  return ended_;
}

void ConsoleHost::FinishBar() {
  std::lock_guard<std::mutex> lk(mu_);
  if (barShown_) {
    // every date is done once the run completed
    if (outcome_.completed()) progress_.Complete();
    DrawBar();
    std::cerr << "\n";
    barShown_ = false;
  }
  showBar_ = false;
}

void ConsoleHost::Emit(const std::string& line) {
  if (!released_) {
    held_.push_back(line);
    return;
  }
  Print(line);
  DrawBar();
}

void ConsoleHost::Print(const std::string& line) {
  if (barShown_) std::cerr << "\r\x1b[K";
  barShown_ = false;
  std::cerr << line << "\n";
}

void ConsoleHost::DrawBar() {
  if (!showBar_ || !released_) return;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // One column stays free so the bar does not wrap: width 80 gives 79.
  std::cerr << "\r"
            << ProgressLine(progress_.datesDone(), progress_.datesTotal(), progress_.stepsDone(),
                            progress_.stepsTotal(), elapsed, TerminalWidth() - 1)
            << "\x1b[K"
            << std::flush;
  barShown_ = true;
}

}  // namespace umbra
