// Only one backup or restore of a user's folders runs at a time.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/FileLock.hpp"

namespace riro {

// An advisory lock on "backup.lock" beside the backup mapping in the group container, held
// for the object's lifetime (and released by the kernel if the process dies).
class BackupLock {
 public:
  static std::filesystem::path fileInContainer(const std::filesystem::path& container);

  // Waits until no other run holds it. Throws std::system_error when the lock file cannot be
  // made.
  static BackupLock acquire(const std::filesystem::path& container);
  // Absent when another run holds it now.
  static std::optional<BackupLock> tryAcquire(const std::filesystem::path& container);

 private:
  explicit BackupLock(platform::FileLock lock) : lock_(std::move(lock)) {}
  platform::FileLock lock_;
};

}  // namespace riro
