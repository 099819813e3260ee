// Advisory whole-file locks that keep cooperating writers of a shared file apart.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

// An exclusive flock(2) lock on a lock file, held for the object's lifetime. The lock belongs
// to the open file, not to the process, so two locks on the same path exclude each other
// between threads of one process as well as between processes. It is advisory: it keeps out
// only those who take it too. The lock file itself is created (mode 0600) when missing and is
// never removed, since removing it would let two writers lock two different files.
class FileLock {
 public:
  // Waits until the lock is free. Throws std::system_error naming the path when the lock file
  // cannot be opened or created.
  static FileLock exclusive(const std::filesystem::path& lockFile);

  // Takes the lock only when it is free right now; absent when someone else holds it. Throws
  // as exclusive() does.
  static std::optional<FileLock> tryExclusive(const std::filesystem::path& lockFile);

  // Waits at most `timeout` for the lock (polling, a few milliseconds apart); absent when it
  // is still taken then. Throws as exclusive() does.
  static std::optional<FileLock> exclusiveWithin(const std::filesystem::path& lockFile,
                                                 std::chrono::milliseconds timeout);

  // Locks the open file `file` (any access mode does: flock needs none), waiting when `wait`;
  // absent when it is taken and `wait` is false. For a lock file that others share, opened
  // read-only by those who may not write it. Throws std::system_error naming `what`.
  static std::optional<FileLock> onOpenFile(FileDescriptor file, bool wait, const std::string& what);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the file releases the lock

 private:
  explicit FileLock(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;
};

}  // namespace riro::platform
