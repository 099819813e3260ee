// The program's main queue: work handed to "the main thread" waits here until the program's
// own loop (or a test) drains it on the thread that plays that part.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace riro {

// Tasks run in the order they were posted, only inside the drain calls below and on the
// thread that calls them; that thread is the main thread of whatever state the tasks touch.
// Only one thread should drain a given queue. An exception escaping a task reaches the caller of
// the drain call; the tasks behind it stay queued.
//
// Thread safety: post() may be called from any thread, including from a running task.
// pending_ is guarded by mutex_.
class MainQueue {
 public:
  using Clock = std::chrono::steady_clock;

  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The process's main queue, drained by the program's main loop.
  static MainQueue& main();

  void post(std::function<void()> task);

  // Runs the tasks posted before this call, not those they post in turn (so a task that
  // re-posts itself cannot keep the caller here). Returns how many ran.
  std::size_t runPending();

  // Runs tasks as they arrive until `done()` holds (checked first and after each task) or
  // `deadline` passes. Returns done().
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);
  bool runUntil(const std::function<bool()>& done, Clock::duration timeout) {
    return runUntil(done, Clock::now() + timeout);
  }
  // As above, without a deadline.
  void runUntil(const std::function<bool()>& done);

 private:
  // Waits for a task (until `deadline` when given) and runs it; false when none came.
  bool runOne(const Clock::time_point* deadline);

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace riro
