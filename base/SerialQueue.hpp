// A serial work queue: one worker thread runs submitted work one item at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace riro {

// Work submitted from any thread runs on the queue's own worker thread in submission order,
// never two items at once, so state touched only from queued work needs no lock of its own.
//
// Thread safety: every member function may be called from any thread. `async` may also be
// called from queued work; `sync` may not (see there). Fields below are guarded by mutex_.
class SerialQueue {
 public:
  // `label` names the queue in diagnostics; it has no effect on scheduling.
  explicit SerialQueue(std::string label);
  // Runs the work queued so far (work it queues in turn included), then ends the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues `work` and returns at once. An exception escaping `work` is dropped, so one failed
  // item never stops the queue; work that can fail handles its failure itself.
  void async(std::function<void()> work);

  // Queues `work`, waits until it has run and returns its result or rethrows its exception.
  // Calling it from work running on this queue would wait for itself forever, so that throws
  // std::logic_error instead.
  template <typename Work>
  std::invoke_result_t<Work> sync(Work&& work);

  // True when called from work running on this queue.
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void run();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<std::function<void()>> pending_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once everything it reads exists
};

template <typename Work>
std::invoke_result_t<Work> SerialQueue::sync(Work&& work) {
  using Result = std::invoke_result_t<Work>;
  if (isCurrent()) {
    throw std::logic_error("SerialQueue::sync called from work running on the queue \"" + label_ +
                           "\" itself");
  }
  auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
  std::future<Result> result = task->get_future();
  async([task] { (*task)(); });
  return result.get();
}

}  // namespace riro
