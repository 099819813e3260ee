// An observable value: subscribers get the current value at once and then every new value,
// and will-change observers hear of each assignment just before it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace riro {

// Ends a subscription when it goes away (or on cancel()). Movable, not copyable. A
// subscription may outlive what it subscribed to; cancelling it then does nothing.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

namespace detail {

// Callbacks by id. The list is guarded by its mutex so a subscription can end on any thread;
// calls happen outside the lock, and a callback removed before its turn is skipped.
template <typename... Args>
class CallbackList : public std::enable_shared_from_this<CallbackList<Args...>> {
 public:
  using Callback = std::function<void(Args...)>;

  Subscription add(Callback callback) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = nextId_++;
      callbacks_.emplace(id, std::make_shared<const Callback>(std::move(callback)));
    }
    std::weak_ptr<CallbackList> weak = this->shared_from_this();
    return Subscription([weak, id] {
      if (auto list = weak.lock()) list->remove(id);
    });
  }

  void call(const Args&... args) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const Callback>>> targets;
    {
      std::lock_guard lock(mutex_);
      targets.assign(callbacks_.begin(), callbacks_.end());
    }
    for (const auto& [id, callback] : targets) {
      if (contains(id)) (*callback)(args...);
    }
  }

 private:
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
  }
  bool contains(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return callbacks_.contains(id);
  }

  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<const Callback>> callbacks_;
  std::uint64_t nextId_ = 1;
};

}  // namespace detail

// The value belongs to one thread (for a published user-interface value, the main thread):
// get(), set() and subscribe() are called there and every callback runs there. Subscriptions
// may be cancelled from any thread.
//
// set() runs, in this order: every will-change callback (get() still gives the old value),
// the assignment, then every value subscriber with the new value. Callbacks may subscribe or
// cancel subscriptions; a callback added during a round is first called in the next round.
template <typename T>
class Published {
 public:
  explicit Published(T initial = T{}) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const { return value_; }

  void set(T value) {
    willChange_->call();
    value_ = std::move(value);
    subscribers_->call(value_);
  }

  // Calls `callback` with the current value before returning, then with every new value.
  [[nodiscard]] Subscription subscribe(std::function<void(const T&)> callback) {
    Subscription subscription = subscribers_->add(callback);
    callback(value_);
    return subscription;
  }

  // Calls `callback` just before each assignment.
  [[nodiscard]] Subscription subscribeWillChange(std::function<void()> callback) {
    return willChange_->add(std::move(callback));
  }

 private:
  T value_;
  std::shared_ptr<detail::CallbackList<>> willChange_ = std::make_shared<detail::CallbackList<>>();
  std::shared_ptr<detail::CallbackList<const T&>> subscribers_ =
      std::make_shared<detail::CallbackList<const T&>>();
};

}  // namespace riro
