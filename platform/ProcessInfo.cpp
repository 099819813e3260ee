/*
 * Answers small questions about the process through POSIX calls: its short name, host name, user
 * ids and privilege. It also creates or checks the per-user scratch directory.
 */
#include "platform/ProcessInfo.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

// A GNU C library global set at startup from the last path component of argv[0].
std::string processName() { return program_invocation_short_name; }

std::optional<std::filesystem::path> userTemporaryDirectory() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // Falls back to /tmp when the system temp path cannot be determined.
  if (error) base = "/tmp";
  std::filesystem::path directory = base / ("harborlift-" + std::to_string(::geteuid()));
  // EEXIST is accepted; the existing entry is then validated through a descriptor below.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;

  // Inspect and narrow through one descriptor, so a swap between the check and the chmod
  // cannot redirect the chmod.
  FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return std::nullopt;
  struct stat status {};
  if (::fstat(handle.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  // Narrows only when group or other bits are set. A mode of 0755 becomes 0700, while 0700 or 0500
  // is left alone.
  if ((status.st_mode & 077) != 0 && ::fchmod(handle.get(), 0700) != 0) return std::nullopt;
  return directory;
}

std::string hostName() {
  struct ::utsname names {};
  // An empty node name also yields "localhost".
  if (::uname(&names) != 0 || names.nodename[0] == '\0') return "localhost";
  return names.nodename;
}

std::uint32_t userID() { return static_cast<std::uint32_t>(::getuid()); }

bool isPrivileged() { return ::geteuid() == 0; }

}  // namespace riro::platform
