/*
 * Each call goes straight to the target when made on the window's thread; from another thread it
 * is posted to the context's event loop. All posts go to one receiver, so they run in posting
 * order, and a blocking message waits behind the status lines queued before it. Queued calls carry
 * copies of their arguments, since the caller's references may be gone when they run.
 */
#include "ui/windowhost.h"

#include <QThread>

#include "ui/runcontrols.h"

namespace umbra::ui {

WindowHost::WindowHost(QObject* context, HostTarget* target) : context_(context), target_(target) {}

// False once the context is destroyed, because the QPointer then reads null.
bool WindowHost::OnWindowThread() const { return context_ && QThread::currentThread() == context_->thread(); }

void WindowHost::StatusLine(const std::string& line) {
  const QString text = DecodeText(line);
  if (OnWindowThread()) {
    target_->HostStatusLine(text);
    return;
  }
  // The lambda captures this local rather than the host, so a queued call does not depend on the
  // host still existing.
  HostTarget* target = target_;
  QMetaObject::invokeMethod(context_, [target, text] { target->HostStatusLine(text); }, Qt::QueuedConnection);
}

void WindowHost::ShowMessage(MessageKind kind, const std::string& text) {
  const QString message = DecodeText(text);
  if (closing()) return;
  // The direct path is required here: a blocking queued call to the calling thread would deadlock.
  if (OnWindowThread()) {
    target_->HostMessage(kind, message);
    return;
  }
  if (!context_) return;
  HostTarget* target = target_;
  // Blocking: the worker goes on only after the box was acknowledged.
  QMetaObject::invokeMethod(
      context_,
      [this, target, kind, message] {
        // Tested again because closing may begin between posting and delivery. Capturing the host
        // is possible as the worker waits inside this method.
        if (!closing()) target->HostMessage(kind, message);
      },
      Qt::BlockingQueuedConnection);
}

void WindowHost::RunOutcomeKnown(const RunOutcome& outcome) {
  if (OnWindowThread()) {
    target_->HostOutcomeKnown(outcome);
    return;
  }
  HostTarget* target = target_;
  QMetaObject::invokeMethod(context_, [target, outcome] { target->HostOutcomeKnown(outcome); }, Qt::QueuedConnection);
}

void WindowHost::DateBegun(int index, double date) {
  if (OnWindowThread()) {
    target_->HostDateBegun(index, date);
    return;
  }
  HostTarget* target = target_;
  QMetaObject::invokeMethod(context_, [target, index, date] { target->HostDateBegun(index, date); },
                            Qt::QueuedConnection);
}

void WindowHost::StepDone(long done, long total) {
  if (OnWindowThread()) {
    target_->HostStepDone(done, total);
    return;
  }
  HostTarget* target = target_;
  QMetaObject::invokeMethod(context_, [target, done, total] { target->HostStepDone(done, total); },
                            Qt::QueuedConnection);
}

void WindowHost::RunIdle() {
  if (OnWindowThread()) {
    target_->HostButtonsIdle();
    return;
  }
  HostTarget* target = target_;
  QMetaObject::invokeMethod(context_, [target] { target->HostButtonsIdle(); }, Qt::QueuedConnection);
}

void WindowHost::RunEnded(const RunOutcome& outcome, bool everyStepRan) {
  (void)everyStepRan;  // the window shows results of a completed run only
  if (OnWindowThread()) {
    target_->HostRunEnded(outcome);
    return;
  }
  HostTarget* target = target_;
  QMetaObject::invokeMethod(context_, [target, outcome] { target->HostRunEnded(outcome); }, Qt::QueuedConnection);
}

}  // namespace umbra::ui
