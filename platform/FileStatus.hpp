// What a backup needs to know of one directory entry, read without following symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace riro::platform {

struct FileStatus {
  enum class Type { regular, directory, symbolicLink, other };

  Type type = Type::other;
  std::int64_t size = 0;
  // Nanoseconds since the Unix epoch.
  std::int64_t modificationTimeNs = 0;
  std::int64_t changeTimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  // The four that tell whether a file's content may have changed since it was last seen.
  bool sameContentStampAs(const FileStatus& other) const {
    return size == other.size && modificationTimeNs == other.modificationTimeNs &&
           changeTimeNs == other.changeTimeNs && inode == other.inode;
  }
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// lstat(2) of `path`. Throws std::system_error naming the path when it cannot be read.
FileStatus fileStatusNoFollow(const std::filesystem::path& path);

// The same, absent when nothing is at `path`; other failures throw.
std::optional<FileStatus> fileStatusNoFollowIfExists(const std::filesystem::path& path);

}  // namespace riro::platform
