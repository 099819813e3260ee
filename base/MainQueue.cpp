/*
 * Implements the queue as one deque guarded by a mutex, with a condition variable that wakes a
 * waiting drain when a task is posted. Tasks are always run outside the lock, so a running task
 * can post more without deadlocking.
 */
#include "base/MainQueue.hpp"

#include <utility>

namespace riro {

MainQueue& MainQueue::main() {
  static MainQueue queue;
  return queue;
}

void MainQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(task));
  }
  posted_.notify_all();
}

std::size_t MainQueue::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping the whole deque out bounds this call to the tasks posted before it.
    batch.swap(pending_);
  }
  const std::size_t count = batch.size();
  while (!batch.empty()) {
    std::function<void()> task = std::move(batch.front());
    batch.pop_front();
    try {
      task();
    } catch (...) {
      // Put the tasks not yet run back in front of anything posted meanwhile, then let the
      // caller's loop see the failure.
      std::lock_guard lock(mutex_);
      pending_.insert(pending_.begin(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
      throw;
    }
  }
  return count;
}

bool MainQueue::runOne(const Clock::time_point* deadline) {
  std::function<void()> task;
  {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !pending_.empty(); };
    if (deadline == nullptr) {
      posted_.wait(lock, ready);
    } else if (!posted_.wait_until(lock, *deadline, ready)) {
      return false;
    }
    task = std::move(pending_.front());
    pending_.pop_front();
  }
  // The lock is released before the task runs, so a task that posts does not block on it.
  task();
  return true;
}

bool MainQueue::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    // After a timeout the result is done() as it stands at that moment.
    if (!runOne(&deadline)) return done();
  }
  return true;
}

void MainQueue::runUntil(const std::function<bool()>& done) {
  while (!done()) runOne(nullptr);
}

}  // namespace riro
