/*
 * Runs `work` once, then again after each wake-up, until a stop or an idle time-out. wake() and
 * the callback given to signals_ set flags under mutex_ and notify changed_. run clears woken_
 * before each rerun, so a wake during work triggers another round.
 */
#include "tools/harborlift/WakeUpLoop.hpp"

#include <chrono>

namespace harborlift {

WakeUpLoop::WakeUpLoop()
    : signals_([this] {
        {
          std::lock_guard lock(mutex_);
          stopped_ = true;
        }
        changed_.notify_all();
      }) {}

void WakeUpLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

bool WakeUpLoop::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void WakeUpLoop::run(std::optional<double> idleTimeoutSeconds, const std::function<void()>& work) {
  work();
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [this] { return woken_ || stopped_; };
    if (idleTimeoutSeconds) {
      const auto idle = std::chrono::duration<double>(*idleTimeoutSeconds);
      // wait_for returns false when the idle period passes with neither flag set, which ends the
      // loop.
      if (!changed_.wait_for(lock, idle, ready)) return;
    } else {
      changed_.wait(lock, ready);
    }
    if (stopped_) return;
    woken_ = false;
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace harborlift
