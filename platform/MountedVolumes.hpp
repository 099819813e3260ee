// The mounted volumes a user would see, and notice of mounts and unmounts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace riro::platform {

// Mount points of the visible volumes in the mount table, in table order, without duplicates.
// A volume is "/" or a disk, removable medium or network share mounted outside the operating
// system's own trees. Skipped are pseudo file systems as libmount knows them (proc, sysfs,
// cgroup, tmpfs, devpts, overlay layers of containers, autofs triggers, ...; network file
// systems are never taken for pseudo ones), anything mounted in /proc, /sys, /dev, /run
// (except removable media under /run/media), /boot, /efi, /etc, /usr, /var, /tmp, /snap or the
// library and binary trees, the system directories /home, /root, /opt, /srv, /mnt and /media
// themselves, and hidden mount points (a path component starting with "."). Where several
// mounts share a mount point the last one, which is what the path shows, decides. Absent when
// the mount table cannot be read.
std::optional<std::vector<std::filesystem::path>> mountedVisibleVolumes();

// The same, read from a mount table file in the format of /proc/self/mountinfo.
std::optional<std::vector<std::filesystem::path>> visibleVolumesInMountTable(
    const std::filesystem::path& mountInfo);

// Calls `onChange` on its own thread after every change of the mount table (a mount or an
// unmount; several close together may be reported once). Stops when destroyed; after the
// destructor returns, `onChange` is not running and is not called again. An exception thrown
// by `onChange` is dropped. The constructor throws std::system_error when the mount table
// cannot be watched.
class MountMonitor {
 public:
  explicit MountMonitor(std::function<void()> onChange);
  ~MountMonitor();
  MountMonitor(const MountMonitor&) = delete;
  MountMonitor& operator=(const MountMonitor&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace riro::platform
