/*
 * Sends named notifications without payload between processes through a private directory. post()
 * creates or opens a file with the notification's name and closes it; inotify reports that close
 * to observers in any process watching the same directory. The first addObserver() starts one
 * delivery thread, which polls the inotify descriptor together with an eventfd whose only use is
 * to stop it; the destructor writes that eventfd and joins the thread. mutex_ guards the observer
 * map, the directory check and delivering_. Callbacks run outside the lock, and removeObserver()
 * waits on observerFinished_ until a running callback for its id has returned.
 */
#include "platform/CrossProcessNotificationCenter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace riro::platform {
namespace {

// IN_CLOSE_WRITE fires when post() closes its file; IN_MOVED_TO also counts a file renamed into
// the directory.
constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A name becomes a file name directly inside the directory, so anything that is not a single path
// component, or could escape the directory, is refused; 255 is the Linux file-name length limit.
void checkName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
      name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("not a usable notification name: \"" + std::string(name) + "\"");
  }
}

std::string octal(mode_t mode) {
  char text[8];
  // Keeps only the permission, setuid, setgid and sticky bits: 040755 prints as "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

[[noreturn]] void refuse(const std::filesystem::path& directory, const std::string& reason) {
  throw std::system_error(EPERM, std::generic_category(),
                          "refusing the notify directory " + directory.string() + ": " + reason);
}

// Whoever may rename entries of the parent could swap the notify directory for their own.
std::filesystem::path parentOf(const std::filesystem::path& directory) {
  // A bare "notify" has no parent path, so the current directory stands in for it.
  return directory.has_parent_path() ? directory.parent_path() : std::filesystem::path(".");
}

void checkParent(const std::filesystem::path& directory) {
  const std::filesystem::path parent = parentOf(directory);
  struct stat status {};
  if (::stat(parent.c_str(), &status) != 0) {
    throwErrno("cannot inspect " + parent.string() + ", parent of the notify directory");
  }
  // A parent owned by root is accepted too, as /tmp is.
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    refuse(directory, "its parent " + parent.string() + " belongs to another user (uid " +
                          std::to_string(status.st_uid) + ")");
  }
  // A group- or world-writable parent passes only with the sticky bit, which stops other users
  // from renaming or removing entries they do not own.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
    refuse(directory, "its parent " + parent.string() + " has mode " + octal(status.st_mode) +
                          " and other users may replace what is in it");
  }
}

// Creates `directory` (mode 0700, parents as needed; the immediate parent 0700 too) and checks
// that it is a private directory of ours in a parent no one else controls, whether it was just
// made or already there, so that another user cannot observe or forge our notifications
// through it.
void preparePrivateDirectory(const std::filesystem::path& directory) {
  const std::filesystem::path parent = parentOf(directory);
  std::error_code error;
  // Errors here are ignored; if the grandparent could not be made, the mkdir of the parent below
  // fails and reports it.
  std::filesystem::create_directories(parent.parent_path(), error);
  // mkdir leaves the mode of an existing parent as it is; checkParent() judges that mode
  // afterwards.
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    throwErrno("cannot create " + parent.string() + " for the notify directory");
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throwErrno("cannot create the notify directory " + directory.string());
  }
  struct stat status {};
  // lstat, not stat, so a symbolic link in the directory's place shows up as not a directory and
  // is refused.
  if (::lstat(directory.c_str(), &status) != 0) {
    throwErrno("cannot inspect the notify directory " + directory.string());
  }
  if (!S_ISDIR(status.st_mode)) refuse(directory, "it is not a directory");
  if (status.st_uid != ::geteuid()) {
    refuse(directory, "it belongs to another user (uid " + std::to_string(status.st_uid) + ")");
  }
  // Any group or other bit at all, read included, is refused.
  if ((status.st_mode & 077) != 0) {
    refuse(directory, "it has mode " + octal(status.st_mode) + "; it must be 0700");
  }
  checkParent(directory);
}

}  // namespace

CrossProcessNotificationCenter& CrossProcessNotificationCenter::shared() {
  // Built on first call; its destruction at process exit stops its delivery thread.
  static CrossProcessNotificationCenter center(defaultDirectory());
  return center;
}

std::filesystem::path CrossProcessNotificationCenter::defaultDirectory() {
  // Order: an explicit non-empty override, then an absolute XDG runtime directory, then a
  // directory in the temp directory named after the effective uid.
  if (const char* dir = std::getenv("HARBORLIFT_NOTIFY_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime) / "harborlift" / "notify";
  }
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  return temp / ("harborlift-" + std::to_string(::geteuid())) / "notify";
}

CrossProcessNotificationCenter::CrossProcessNotificationCenter(std::filesystem::path notifyDirectory)
    : directory_(std::move(notifyDirectory)) {}

CrossProcessNotificationCenter::~CrossProcessNotificationCenter() {
  // Only a started delivery thread has a stop event. Writing makes the eventfd readable, poll
  // reports it, and the loop returns before join.
  if (deliveryThread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    deliveryThread_.join();
  }
}

void CrossProcessNotificationCenter::post(std::string_view name) {
  checkName(name);
  {
    std::lock_guard lock(mutex_);
    ensureDirectory();
  }
  const std::filesystem::path file = directory_ / std::string(name);
  // O_NOFOLLOW refuses a symbolic link planted under the name, and O_NONBLOCK keeps open from
  // waiting if the name is a FIFO. The file is never written to; only the close counts.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && errno == ENOENT) {
    // Removed since it was checked (a cleaned runtime directory, say): make and check it anew.
    preparePrivateDirectory(directory_);
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  }
  if (fd < 0) throwErrno("cannot post the notification " + file.string());
  // Closing a file opened for writing is the event observers wait for.
  ::close(fd);
}

CrossProcessNotificationCenter::ObserverId CrossProcessNotificationCenter::addObserver(
    std::string name, std::function<void()> callback) {
  checkName(name);
  std::lock_guard lock(mutex_);
  ensureWatching();
  const ObserverId id = nextId_++;
  // The callback is held by shared_ptr so that deliver() keeps it alive after copying it out of
  // the map, even if the observer is removed meanwhile.
  observers_.emplace(id, Observer{std::move(name),
                                  std::make_shared<const std::function<void()>>(std::move(callback))});
  return id;
}

void CrossProcessNotificationCenter::removeObserver(ObserverId id) {
  std::unique_lock lock(mutex_);
  observers_.erase(id);
  // From inside a callback, waiting would be the delivery thread waiting on itself, so the call
  // returns at once; later targets for this id are still skipped, because runObserver() checks the
  // map first.
  if (std::this_thread::get_id() == deliveryThread_.get_id()) return;
  // Once this returns, the callback for `id` is not running and will not start, because
  // runObserver() checks the map and sets delivering_ under this same mutex.
  observerFinished_.wait(lock, [&] { return delivering_ != id; });
}

void CrossProcessNotificationCenter::ensureDirectory() {
  // Called with mutex_ held. After one successful check, post() prepares the directory again only
  // when opening fails with ENOENT.
  if (directoryChecked_) return;
  preparePrivateDirectory(directory_);
  directoryChecked_ = true;
}

void CrossProcessNotificationCenter::ensureWatching() {
  // Only the first observer sets up watching. A throw before the moves below leaves inotify_ as it
  // was, so the next addObserver() tries again.
  if (inotify_) return;
  ensureDirectory();
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) throwErrno("cannot start watching " + directory_.string());
  if (::inotify_add_watch(inotify.get(), directory_.c_str(), kWatchMask) < 0) {
    throwErrno("cannot watch the notify directory " + directory_.string());
  }
  FileDescriptor stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopEvent) throwErrno("cannot create the delivery thread's stop event");
  inotify_ = std::move(inotify);
  stopEvent_ = std::move(stopEvent);
  // The thread captures `this`, so the center must outlive it; the destructor joins it.
  deliveryThread_ = std::thread([this] { deliveryLoop(); });
}

void CrossProcessNotificationCenter::deliveryLoop() {
  // The alignment lets the start of the buffer be read as an inotify_event; one read can bring
  // many events.
  alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
  for (;;) {
    std::array<pollfd, 2> fds{{{inotify_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over notifications still pending.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;

    const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
    // The descriptor is non-blocking, so a read that finds nothing fails and the loop goes back to
    // poll.
    if (length <= 0) continue;
    std::vector<std::string> names;
    bool overflowed = false;
    for (ssize_t offset = 0; offset < length;) {
      // Each record is a fixed header followed by `len` bytes of NUL-padded name, so the next
      // record starts sizeof(inotify_event) + len further on.
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      if ((event->mask & IN_Q_OVERFLOW) != 0) overflowed = true;
      // Events without a name, such as the overflow event, are not about a file and add no name.
      if ((event->mask & kWatchMask) != 0 && event->len > 0) names.emplace_back(event->name);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // Lost events cannot be told apart, so everyone is woken once; a spurious wake-up is
    // harmless for payload-less notifications, a missed one is not.
    if (overflowed) {
      deliver(std::nullopt);
      continue;
    }
    for (const std::string& name : names) deliver(name);
  }
}

void CrossProcessNotificationCenter::deliver(std::optional<std::string_view> name) {
  // Targets are copied under the lock and called without it, so a callback may post, add or remove
  // observers without deadlocking on mutex_.
  std::vector<std::pair<ObserverId, std::shared_ptr<const std::function<void()>>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, observer] : observers_) {
      // An absent name, from an overflow, matches every observer.
      if (!name || observer.name == *name) targets.emplace_back(id, observer.callback);
    }
  }
  for (const auto& [id, callback] : targets) runObserver(id, *callback);
}

void CrossProcessNotificationCenter::runObserver(ObserverId id,
                                                 const std::function<void()>& callback) {
  {
    std::lock_guard lock(mutex_);
    if (!observers_.contains(id)) return;  // removed since the targets were collected
    // Setting delivering_ in the same critical section as the check means a removeObserver() that
    // erases the id after this point waits for this call to finish.
    delivering_ = id;
  }
  try {
    callback();
  } catch (...) {
    // An observer's failure is its own; the other observers still get their notification.
  }
  {
    std::lock_guard lock(mutex_);
    delivering_ = 0;
  }
  // Notified after the lock is released; waiters re-check delivering_ under the mutex.
  observerFinished_.notify_all();
}

}  // namespace riro::platform
