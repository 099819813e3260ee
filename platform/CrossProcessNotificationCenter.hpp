// System-wide, payload-less notifications between the processes of one user.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

// Every process that uses the same notify directory shares one namespace of notification
// names. Posting a name wakes every observer of that name in every such process, the posting
// process included. A notification carries no payload; several posts of one name that arrive
// before an observer runs may be delivered once, as with any coalescing wake-up.
//
// On Linux a name is a file in the notify directory: posting opens it for writing and closes
// it, and each centre holds one inotify watch on the directory. Callbacks run on the centre's
// own delivery thread, one at a time.
//
// Thread safety: every member function may be called from any thread, including from inside a
// callback. Fields below are guarded by mutex_ unless noted.
class CrossProcessNotificationCenter {
 public:
  using ObserverId = std::uint64_t;

  // The process's centre on defaultDirectory(), created on first use.
  static CrossProcessNotificationCenter& shared();

  // $HARBORLIFT_NOTIFY_DIR, else $XDG_RUNTIME_DIR/harborlift/notify, else
  // <temp dir>/harborlift-<uid>/notify.
  static std::filesystem::path defaultDirectory();

  // A centre on `notifyDirectory`, which is created (mode 0700, its parent too) when first
  // needed. Before first use the directory, new or found, must be a real directory of this
  // user with mode 0700, in a parent that belongs to this user or to root and that other
  // users cannot write to (unless it is sticky, as /tmp is); otherwise post() and
  // addObserver() refuse it with std::system_error (EPERM) saying why.
  explicit CrossProcessNotificationCenter(std::filesystem::path notifyDirectory);
  ~CrossProcessNotificationCenter();
  CrossProcessNotificationCenter(const CrossProcessNotificationCenter&) = delete;
  CrossProcessNotificationCenter& operator=(const CrossProcessNotificationCenter&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  // Throws std::invalid_argument for a name that is empty, longer than 255 bytes, "." or "..",
  // or holds "/" or NUL; std::system_error when the notify directory cannot be used.
  void post(std::string_view name);

  // Calls `callback` on the delivery thread after each post of `name`. The observer is active
  // when this returns. Throws as post() does.
  ObserverId addObserver(std::string name, std::function<void()> callback);

  // After this returns the callback is not running (unless removal happens from inside it)
  // and will not run again. Unknown ids are ignored.
  void removeObserver(ObserverId id);

  // An observer that is removed (as by removeObserver) when this object goes away, however
  // its scope is left. The centre must outlive it.
  class ScopedObserver {
   public:
    ScopedObserver(CrossProcessNotificationCenter& center, std::string name,
                   std::function<void()> callback)
        : center_(center), id_(center.addObserver(std::move(name), std::move(callback))) {}
    ~ScopedObserver() { center_.removeObserver(id_); }
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

   private:
    CrossProcessNotificationCenter& center_;
    const ObserverId id_;
  };

 private:
  struct Observer {
    std::string name;
    std::shared_ptr<const std::function<void()>> callback;
  };

  void ensureDirectory();  // requires mutex_
  void ensureWatching();   // requires mutex_
  void deliveryLoop();
  void deliver(std::optional<std::string_view> name);  // nullopt: every observer
  void runObserver(ObserverId id, const std::function<void()>& callback);

  const std::filesystem::path directory_;
  std::mutex mutex_;
  std::condition_variable observerFinished_;
  std::map<ObserverId, Observer> observers_;
  ObserverId nextId_ = 1;
  ObserverId delivering_ = 0;  // observer whose callback is running now, 0 for none
  bool directoryChecked_ = false;
  FileDescriptor inotify_;     // set once under mutex_, then read by the delivery thread
  FileDescriptor stopEvent_;   // eventfd that ends the delivery loop
  std::thread deliveryThread_;
};

}  // namespace riro::platform
