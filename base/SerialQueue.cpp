#include "base/SerialQueue.hpp"

namespace riro {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  available_.notify_one();
  worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
  }
  available_.notify_one();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    available_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> work = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      // Dropped as documented: the queue keeps serving the work behind it.
    }
    lock.lock();
  }
}

}  // namespace riro
