// The window's side of a run: the worker calls RunHost on its own thread and
// this host carries every call over to the window's thread, in order. Status
// lines, dates begun and the end-of-run calls are queued; a message blocks the
// worker until the window's thread has shown it and the user acknowledged it.
// Steps done are queued too, one call a step (no more than a debug run's
// status lines), so that they keep their place among the dates.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>

#include "engine/host.h"

namespace umbra::ui {

// What the window does for the host, always on the window's thread.
class HostTarget {
 public:
  virtual ~HostTarget() = default;
  virtual void HostStatusLine(const QString& line) = 0;
  virtual void HostMessage(MessageKind kind, const QString& text) = 0;
  virtual void HostOutcomeKnown(const RunOutcome& outcome) { (void)outcome; }
  // RunHost::DateBegun and StepDone, as the worker gave them.
  virtual void HostDateBegun(int index, double date) {
    (void)index;
    (void)date;
  }
  virtual void HostStepDone(long done, long total) {
    (void)done;
    (void)total;
  }
  virtual void HostButtonsIdle() = 0;
  virtual void HostRunEnded(const RunOutcome& outcome) = 0;
};

class WindowHost : public RunHost {
 public:
  // context: an object living on the window's thread; calls queued to it are
  // dropped once it is destroyed. REQUIRES: target lives as long as context.
  WindowHost(QObject* context, HostTarget* target);

  void StatusLine(const std::string& line) override;
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void RunOutcomeKnown(const RunOutcome& outcome) override;
  void DateBegun(int index, double date) override;
  void StepDone(long done, long total) override;
  void RunIdle() override;
  void RunEnded(const RunOutcome& outcome, bool everyStepRan) override;

  // The window is closing and waits for the worker: messages from now on are
  // acknowledged at once without being shown, so the worker cannot wait for
  // a box nobody will see.
  void SetClosing(bool on) { closing_.store(on, std::memory_order_release); }
  bool closing() const { return closing_.load(std::memory_order_acquire); }

 private:
  bool OnWindowThread() const;
  QPointer<QObject> context_;
  HostTarget* target_;
  std::atomic<bool> closing_{false};
};

}  // namespace umbra::ui
