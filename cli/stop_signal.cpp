#include "cli/stop_signal.h"

#include <csignal>

namespace umbra {
namespace {

// What the stop signals need, and nothing more: the run's stop flag and the
// first signal that asked for a stop (0 none).
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};  // set while a run's state exists
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// SIGINT, SIGTERM and SIGHUP all act as Stop: the worker finishes its current
// step, the output is completed and renamed into place, and the program exits
// with 128 + the signal's number.
extern "C" void OnStopSignal(int sig) {
  // only lock-free atomics: async-signal-safe
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, sig, std::memory_order_acq_rel);
  if (std::atomic<bool>* flag = g_stopFlag.load(std::memory_order_acquire)) {
    flag->store(true, std::memory_order_release);
  }
}

}  // namespace

bool StopSignalled() { return g_stopSignal.load(std::memory_order_acquire) != 0; }

// The exit status of a run stopped by a signal (130 when none is known).
int StoppedStatus() {
  const int sig = g_stopSignal.load(std::memory_order_acquire);
  return 128 + (sig != 0 ? sig : SIGINT);
}

// Installs OnStopSignal for the stop signals. A signal the program was
// started with ignored (nohup, a background job) stays ignored.
void InstallStopHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: an interrupted prompt reads as a cancel
    sigaction(sig, &sa, nullptr);
  }
}

StopFlagScope::StopFlagScope(std::atomic<bool>& flag) { g_stopFlag.store(&flag, std::memory_order_release); }
StopFlagScope::~StopFlagScope() { g_stopFlag.store(nullptr, std::memory_order_release); }

}  // namespace umbra
