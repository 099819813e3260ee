// In-process notifications: named signals delivered synchronously to observers in this process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace riro::platform {

// A notification is a name only: no sender, no payload. Observers are registered by name and
// receive every post of that name from any thread. Delivery is synchronous: post() calls each
// matching observer on the posting thread, in the order they were added, and returns when all
// have run. Names compare as exact bytes.
//
// Thread safety: every member may be called from any thread, including from inside a callback
// (an observer may post, add or remove observers without deadlock). Fields below are guarded
// by mutex_; an observer's callback itself runs without the lock held.
class NotificationCenter {
 public:
  using ObserverToken = std::uint64_t;

  // The process's centre, created on first use and never destroyed.
  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Calls `callback` for every later post of `name`. A post that is under way when this is
  // called does not reach the new observer. The token is never 0 and never reused.
  ObserverToken addObserver(std::string name, std::function<void()> callback);

  // Once this returns the callback is not started again; calls of it already running on other
  // threads have finished too, unless this is called from inside a callback of this centre
  // (then it does not wait, so two callbacks removing each other cannot deadlock). Unknown and
  // already removed tokens are ignored.
  void removeObserver(ObserverToken token);

  // Delivers `name` to its observers on this thread. An exception from a callback ends the
  // delivery and propagates to the caller.
  void post(std::string_view name);

  // Observers currently registered for `name`.
  std::size_t observerCount(std::string_view name) const;

 private:
  struct Observer {
    std::string name;
    std::function<void()> callback;
    bool removed = false;
    std::vector<std::thread::id> runningOn;  // threads inside the callback now, with repeats
  };

  mutable std::mutex mutex_;
  std::condition_variable callbackFinished_;
  std::map<ObserverToken, std::shared_ptr<Observer>> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace riro::platform
