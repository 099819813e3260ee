/*
 * Places the backup lock file in the same directory as the backup mapping file and takes an
 * exclusive platform file lock on it, either waiting for it or giving up at once. Both ways create
 * that directory first, so the lock can be taken before any mapping has been written.
 */
#include "core/backup/BackupLock.hpp"

#include "core/backup/BackupMappingStore.hpp"

namespace riro {
namespace {

std::filesystem::path prepared(const std::filesystem::path& container) {
  auto file = BackupLock::fileInContainer(container);
  std::filesystem::create_directories(file.parent_path());
  return file;
}

}  // namespace

std::filesystem::path BackupLock::fileInContainer(const std::filesystem::path& container) {
  return BackupMappingStore::fileInContainer(container).parent_path() / "backup.lock";
}

BackupLock BackupLock::acquire(const std::filesystem::path& container) {
  return BackupLock(platform::FileLock::exclusive(prepared(container)));
}

std::optional<BackupLock> BackupLock::tryAcquire(const std::filesystem::path& container) {
  auto lock = platform::FileLock::tryExclusive(prepared(container));
  if (!lock) return std::nullopt;
  return BackupLock(std::move(*lock));
}

}  // namespace riro
