/*
 * Opens a lock file, creating it if needed, and takes flock on it, either blocking, not waiting at
 * all, or polling until a deadline. The descriptor then goes into a FileLock that keeps the lock
 * while it lives. All entry points share one retry rule in lock(): EINTR repeats the call, and
 * only a non-blocking attempt may report the lock as taken.
 */
#include "platform/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace riro::platform {
namespace {

FileDescriptor openLockFile(const std::filesystem::path& lockFile) {
  FileDescriptor file(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) {
    throw std::system_error(errno, std::generic_category(), "cannot open the lock file " + lockFile.string());
  }
  return file;
}

// True when locked; false only for a non-blocking attempt that found the lock taken.
bool lock(const FileDescriptor& file, int operation, const std::filesystem::path& lockFile) {
  while (::flock(file.get(), operation) != 0) {
    if (errno == EINTR) continue;
    // Without LOCK_NB, EWOULDBLOCK is thrown like any other error.
    if (errno == EWOULDBLOCK && (operation & LOCK_NB) != 0) return false;
    throw std::system_error(errno, std::generic_category(), "cannot lock " + lockFile.string());
  }
  return true;
}

}  // namespace

FileLock FileLock::exclusive(const std::filesystem::path& lockFile) {
  FileDescriptor file = openLockFile(lockFile);
  lock(file, LOCK_EX, lockFile);
  return FileLock(std::move(file));
}

std::optional<FileLock> FileLock::tryExclusive(const std::filesystem::path& lockFile) {
  FileDescriptor file = openLockFile(lockFile);
  if (!lock(file, LOCK_EX | LOCK_NB, lockFile)) return std::nullopt;
  return FileLock(std::move(file));
}

std::optional<FileLock> FileLock::onOpenFile(FileDescriptor file, bool wait, const std::string& what) {
  // `what` only names the file in the error message.
  if (!lock(file, wait ? LOCK_EX : LOCK_EX | LOCK_NB, what)) return std::nullopt;
  return FileLock(std::move(file));
}

std::optional<FileLock> FileLock::exclusiveWithin(const std::filesystem::path& lockFile,
                                                  std::chrono::milliseconds timeout) {
  FileDescriptor file = openLockFile(lockFile);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Short waits first: the lock is normally held for one small read and write.
  std::chrono::milliseconds pause(1);
  // Pauses double as 1, 2, 4 up to 32 ms, then stay at 50 ms, each cut to the time left, so giving
  // up happens close to the deadline.
  while (!lock(file, LOCK_EX | LOCK_NB, lockFile)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return FileLock(std::move(file));
}

}  // namespace riro::platform
