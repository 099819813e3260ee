#include "platform/MountedVolumes.hpp"

#include <libmount/libmount.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {
namespace {

// Trees of the operating system: what is mounted in them serves the system, not the user.
constexpr std::string_view kSystemTrees[] = {
    "/proc", "/sys", "/dev",  "/run", "/boot", "/efi", "/etc",  "/usr",  "/var",
    "/tmp",  "/snap", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// udisks mounts removable media here, so it is the one part of /run a user browses.
constexpr std::string_view kRemovableMedia = "/run/media";
// Directories that are often partitions of their own without being volumes to the user; what
// is mounted below them (/media/<user>/<label>, /mnt/<share>) is.
constexpr std::string_view kSystemDirectories[] = {"/home", "/root", "/opt",
                                                  "/srv",  "/mnt",  "/media"};

bool isInTree(std::string_view path, std::string_view tree) {
  return path.starts_with(tree) && (path.size() == tree.size() || path[tree.size()] == '/');
}

bool isHidden(std::string_view path) { return path.find("/.") != std::string_view::npos; }

bool isSystemMountPoint(std::string_view path) {
  if (isInTree(path, kRemovableMedia) && path.size() > kRemovableMedia.size()) return false;
  for (std::string_view tree : kSystemTrees) {
    if (isInTree(path, tree)) return true;
  }
  for (std::string_view directory : kSystemDirectories) {
    if (path == directory) return true;
  }
  return false;
}

bool isVisibleVolume(libmnt_fs* fs) {
  const char* target = mnt_fs_get_target(fs);
  if (target == nullptr || target[0] != '/') return false;
  const std::string_view path(target);
  if (path == "/") return true;
  if (isHidden(path) || isSystemMountPoint(path)) return false;
  // A share is a volume even when its type (some FUSE clients) also sits on the pseudo list.
  return mnt_fs_is_netfs(fs) != 0 || mnt_fs_is_pseudofs(fs) == 0;
}

// libmount skips lines it cannot parse; a table with such lines is not the kernel's.
int rejectMalformedLine(libmnt_table*, const char*, int) { return -EINVAL; }

struct TableDeleter {
  void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IteratorDeleter {
  void operator()(libmnt_iter* iterator) const { mnt_free_iter(iterator); }
};
struct MonitorDeleter {
  void operator()(libmnt_monitor* monitor) const { mnt_unref_monitor(monitor); }
};

}  // namespace

std::optional<std::vector<std::filesystem::path>> visibleVolumesInMountTable(
    const std::filesystem::path& mountInfo) {
  std::unique_ptr<libmnt_table, TableDeleter> table(mnt_new_table());
  std::unique_ptr<libmnt_iter, IteratorDeleter> iterator(mnt_new_iter(MNT_ITER_FORWARD));
  if (!table || !iterator) return std::nullopt;
  mnt_table_set_parser_errcb(table.get(), rejectMalformedLine);
  if (mnt_table_parse_file(table.get(), mountInfo.c_str()) != 0) return std::nullopt;

  // A later mount on the same point covers the earlier ones, so the last decides; the
  // point keeps the place of its first appearance.
  std::vector<std::string> order;
  std::map<std::string, bool, std::less<>> visible;
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table.get(), iterator.get(), &fs) == 0) {
    if (mnt_fs_is_kernel(fs) == 0) return std::nullopt;  // an fstab, say
    const char* target = mnt_fs_get_target(fs);
    if (target == nullptr) continue;
    const auto [entry, inserted] = visible.insert_or_assign(target, isVisibleVolume(fs));
    if (inserted) order.push_back(entry->first);
  }

  std::vector<std::filesystem::path> volumes;
  for (const std::string& target : order) {
    if (visible.find(target)->second) volumes.emplace_back(target);
  }
  return volumes;
}

std::optional<std::vector<std::filesystem::path>> mountedVisibleVolumes() {
  return visibleVolumesInMountTable("/proc/self/mountinfo");
}

struct MountMonitor::State {
  std::function<void()> onChange;
  std::unique_ptr<libmnt_monitor, MonitorDeleter> monitor;
  FileDescriptor stopEvent;
  std::thread thread;

  void run() {
    const int monitorFd = mnt_monitor_get_fd(monitor.get());
    for (;;) {
      std::array<pollfd, 2> fds{{{monitorFd, POLLIN, 0}, {stopEvent.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      // Every pending change is consumed first, so a burst of mounts is reported once.
      bool changed = false;
      while (mnt_monitor_next_change(monitor.get(), nullptr, nullptr) == 0) changed = true;
      if (!changed) continue;
      try {
        onChange();
      } catch (...) {
        // The observer's failure is its own; watching goes on.
      }
    }
  }
};

MountMonitor::MountMonitor(std::function<void()> onChange) : state_(std::make_unique<State>()) {
  state_->onChange = std::move(onChange);
  state_->monitor.reset(mnt_new_monitor());
  if (!state_->monitor) throw std::system_error(ENOMEM, std::generic_category(), "cannot create a mount monitor");
  if (const int rc = mnt_monitor_enable_kernel(state_->monitor.get(), 1); rc < 0) {
    throw std::system_error(-rc, std::generic_category(), "cannot watch the kernel mount table");
  }
  if (const int fd = mnt_monitor_get_fd(state_->monitor.get()); fd < 0) {
    throw std::system_error(-fd, std::generic_category(), "cannot watch the kernel mount table");
  }
  state_->stopEvent = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->stopEvent) {
    throw std::system_error(errno, std::generic_category(), "cannot create the mount monitor's stop event");
  }
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

MountMonitor::~MountMonitor() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->stopEvent.get(), &one, sizeof one);
  state_->thread.join();
}

}  // namespace riro::platform
