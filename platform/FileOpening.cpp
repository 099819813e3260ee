/*
 * Opens files for reading without updating their access time where the kernel allows it, creates
 * new files exclusively with mode 0600, and sets a descriptor's access and modification times from
 * nanosecond counts.
 */
#include "platform/FileOpening.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace riro::platform {
namespace {

// O_NONBLOCK keeps an open of a FIFO from waiting for a writer.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK;

// O_NOATIME is refused (EPERM) on files we do not own; then the plain open it is.
template <typename Open>
FileDescriptor withoutAccessTime(Open open) {
  // Only an EPERM std::system_error from `open` triggers the second, plain attempt; any other
  // error, or an EPERM from that retry, propagates.
  try {
    return open(kReadFlags | O_NOATIME);
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::operation_not_permitted) throw;
    return open(kReadFlags);
  }
}

}  // namespace

FileDescriptor openForReading(const Directory& directory, const std::string& name) {
  return withoutAccessTime([&](int flags) { return directory.openFile(name, flags); });
}

FileDescriptor openForReadingBeneath(const Directory& directory, std::string_view relative) {
  return withoutAccessTime([&](int flags) { return directory.openFileBeneath(relative, flags); });
}

FileDescriptor openForReading(const std::filesystem::path& path) {
  return withoutAccessTime([&](int flags) {
    FileDescriptor fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    return fd;
  });
}

FileDescriptor createForWriting(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  return fd;
}

void setFileTimes(int fd, std::int64_t accessTimeNs, std::int64_t modificationTimeNs) {
  // Floored, so that times before 1970 keep a nanosecond part in [0, 1e9).
  const auto timespecOf = [](std::int64_t ns) {
    std::int64_t seconds = ns / 1'000'000'000;
    if (ns % 1'000'000'000 < 0) --seconds;
    // Example: -1 ns gives seconds 0, the remainder -1 is negative, so seconds becomes -1 and the
    // nanosecond part -1 + 1e9 = 999999999.
    return ::timespec{static_cast<time_t>(seconds), static_cast<long>(ns - seconds * 1'000'000'000)};
  };
  // futimens takes the access time first, then the modification time.
  const ::timespec times[2] = {timespecOf(accessTimeNs), timespecOf(modificationTimeNs)};
  if (::futimens(fd, times) != 0) throw std::system_error(errno, std::generic_category(), "cannot set file times");
}

}  // namespace riro::platform
