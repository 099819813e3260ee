// The main loop of the long-running subcommands (watchers, the application stand-in).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/TerminationSignals.hpp"

namespace harborlift {

// Runs a piece of work at start and again after every wake-up, until the program has been idle
// for a while or receives SIGINT or SIGTERM. Wake-ups that arrive while the work runs are
// folded into one more run, never lost.
//
// Construct it first thing in the command, before anything starts a thread, so that the
// termination signals are blocked in every thread (see TerminationSignalWatcher).
class WakeUpLoop {
 public:
  WakeUpLoop();

  // Asks for one more run. Safe from any thread, typically a notification callback.
  void wake();

  // Calls `work` now and after each wake(); returns once `idleTimeoutSeconds` pass without a
  // wake-up (never, when absent) or on SIGINT/SIGTERM. May be called again after an idle end.
  void run(std::optional<double> idleTimeoutSeconds, const std::function<void()>& work);

  // Whether SIGINT or SIGTERM has asked the program to end.
  bool stopRequested() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;    // guarded by mutex_
  bool stopped_ = false;  // guarded by mutex_
  riro::platform::TerminationSignalWatcher signals_;
};

}  // namespace harborlift
