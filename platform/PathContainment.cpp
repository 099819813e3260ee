/*
 * Decides containment by identity. It finds the nearest existing directory of `inner`, then climbs
 * ".." one opened directory at a time, comparing each device and inode pair with `outer`'s. The
 * climb stops at the first match or at the root.
 */
#include "platform/PathContainment.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  struct ::stat target {};
  if (::stat(outer.c_str(), &target) != 0) return false;
  std::filesystem::path existing = std::filesystem::absolute(inner).lexically_normal();
  FileDescriptor fd;
  for (;;) {
    fd = FileDescriptor(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Climbs past missing components only; any other open error ends the search. "/" has no
    // relative path, so the loop cannot go beyond it.
    if (fd || errno != ENOENT || !existing.has_relative_path()) break;
    existing = existing.parent_path();
  }
  if (!fd) return false;
  for (;;) {
    struct ::stat here {};
    if (::fstat(fd.get(), &here) != 0) return false;
    if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) return true;
    FileDescriptor parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    struct ::stat up {};
    if (::fstat(parent.get(), &up) != 0) return false;
    // The root is the only directory whose ".." is itself; reaching it without a match means
    // `inner` is not below `outer`.
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;  // the root
    fd = std::move(parent);
  }
}

}  // namespace riro::platform
