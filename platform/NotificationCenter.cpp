/*
 * Keeps observers as shared records in a map keyed by increasing tokens, which gives delivery in
 * the order they were added. post() copies the matching records under the lock and then calls each
 * one unlocked, recording its thread in the record's runningOn for the duration. removeObserver
 * erases and marks the record, then waits on callbackFinished_ until runningOn is empty. It skips
 * the wait when a thread-local stack shows the caller is inside a delivery of this centre.
 */
#include "platform/NotificationCenter.hpp"

#include <algorithm>
#include <utility>

namespace riro::platform {
namespace {

// The centres whose callbacks the current thread is inside, innermost last.
thread_local std::vector<const NotificationCenter*> deliveringCenters;

// Pushes the centre on the thread-local stack for the lifetime of one post(). Nested posts push
// again, so the stack unwinds correctly even when a callback throws.
class DeliveryScope {
 public:
  explicit DeliveryScope(const NotificationCenter* center) { deliveringCenters.push_back(center); }
  ~DeliveryScope() { deliveringCenters.pop_back(); }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
};

}  // namespace

// Created with new and never deleted; the pointer is initialised once, thread-safely, on first
// call.
NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed, so observers removed during static destruction still find it.
  static NotificationCenter* const center = new NotificationCenter();
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name,
                                                                  std::function<void()> callback) {
  auto observer = std::make_shared<Observer>();
  observer->name = std::move(name);
  observer->callback = std::move(callback);
  std::lock_guard lock(mutex_);
  const ObserverToken token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

// Holds the record through a shared_ptr, so `removed` and `runningOn` stay valid after the map
// entry is erased, while a post may still hold a copy.
void NotificationCenter::removeObserver(ObserverToken token) {
  std::unique_lock lock(mutex_);
  const auto found = observers_.find(token);
  if (found == observers_.end()) return;
  const std::shared_ptr<Observer> observer = found->second;
  observer->removed = true;
  observers_.erase(found);
  // Waiting here from inside a callback of this centre could wait on the caller's own call, or on
  // another callback that is removing this one. So such removals return without waiting.
  if (std::find(deliveringCenters.begin(), deliveringCenters.end(), this) != deliveringCenters.end()) {
    return;
  }
  // The predicate reads runningOn under the lock. Each Finished destructor in post() notifies
  // after shrinking it.
  callbackFinished_.wait(lock, [&observer] { return observer->runningOn.empty(); });
}

// Observers added after the snapshot below are not called by this post; removed ones are skipped
// by the check before each call.
void NotificationCenter::post(std::string_view name) {
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) {
      if (observer->name == name) targets.push_back(observer);
    }
  }
  // Pushed before any callback runs, so a removal from inside any of them sees this centre as
  // delivering.
  const DeliveryScope scope(this);
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& observer : targets) {
    {
      std::lock_guard lock(mutex_);
      // Removed since the list was taken: a remover that has returned must not see it run.
      if (observer->removed) continue;
      observer->runningOn.push_back(self);
    }
    // Its destructor unregisters this thread and wakes waiting removers even when the callback
    // throws. Only one matching thread id is erased, so nested calls of the same observer on one
    // thread are counted separately.
    struct Finished {
      NotificationCenter& center;
      Observer& observer;
      std::thread::id self;
      ~Finished() {
        std::lock_guard lock(center.mutex_);
        auto& running = observer.runningOn;
        running.erase(std::find(running.begin(), running.end(), self));
        center.callbackFinished_.notify_all();
      }
    } finished{*this, *observer, self};
    // Called without the lock. An exception leaves the loop, so later observers of this post are
    // not called.
    observer->callback();
  }
}

std::size_t NotificationCenter::observerCount(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      observers_.begin(), observers_.end(),
      [name](const auto& entry) { return entry.second->name == name; }));
}

}  // namespace riro::platform
