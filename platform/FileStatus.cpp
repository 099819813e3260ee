/*
 * Turns lstat(2) records into FileStatus values and wraps the lookup in two forms that differ only
 * in how a missing path is reported. Both lookups go through fileStatusFromStat, which other
 * platform code also uses for stat records it reads itself.
 */
#include "platform/FileStatus.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/FileStatusFromStat.hpp"

namespace riro::platform {

// Any type other than regular, directory or symbolic link keeps the default `other`. That covers
// fifos, sockets and devices. Each time is whole seconds times 10^9 plus the nanosecond part, so
// tv_sec 2 and tv_nsec 500 give 2,000,000,500.
FileStatus fileStatusFromStat(const struct ::stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) {
    status.type = FileStatus::Type::regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.type = FileStatus::Type::directory;
  } else if (S_ISLNK(info.st_mode)) {
    status.type = FileStatus::Type::symbolicLink;
  }
  status.size = static_cast<std::int64_t>(info.st_size);
  status.modificationTimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status.changeTimeNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  return status;
}

std::optional<FileStatus> fileStatusNoFollowIfExists(const std::filesystem::path& path) {
  struct ::stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Only ENOENT counts as absent. Other errors throw with the path, ENOTDIR from a non-directory
    // component included.
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  return fileStatusFromStat(info);
}

FileStatus fileStatusNoFollow(const std::filesystem::path& path) {
  auto status = fileStatusNoFollowIfExists(path);
  // Turns absence back into the ENOENT error that lstat itself reported.
  if (!status) throw std::system_error(ENOENT, std::generic_category(), path.string());
  return *status;
}

}  // namespace riro::platform
