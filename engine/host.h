// What the engine needs from whoever runs it (the window, the console
// program, a test). The worker calls these on its own thread; the window's
// host marshals them to its thread, in order.
#pragma once

#include <string>

namespace umbra {

enum class MessageKind { Information, Warning, Error };

class RunHost {
 public:
  virtual ~RunHost() = default;
  // Appends a status line to the memo (queued; order is kept).
  virtual void StatusLine(const std::string& line) = 0;
  // Shows a modal message and returns when it was acknowledged.
  virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
  // End of run: Cancel and Start enabled, Stop disabled.
  virtual void SetButtonsIdle() = 0;
  // Called last, after the end-of-run status lines; the worker's body
  // returns right after it.
  virtual void RunEnded(bool stoppedByUser) { (void)stoppedByUser; }
};

}  // namespace umbra
