#include "platform/FileTreeWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileDescriptor.hpp"
#include "platform/FileStatusFromStat.hpp"

namespace riro::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Reads every name of the open directory `fd` (which it keeps open); false on a failure.
bool readNames(int fd, std::vector<std::string>& names, std::error_code& error) {
  const int listing = ::dup(fd);
  if (listing < 0) {
    error = lastError();
    return false;
  }
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    error = lastError();
    ::close(listing);
    return false;
  }
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  const bool ok = errno == 0;
  if (!ok) error = lastError();
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return ok;
}

void walkDirectory(int fd, const std::string& prefix, const FileTreeVisitor& visitor) {
  std::vector<std::string> names;
  std::error_code error;
  if (!readNames(fd, names, error)) {
    visitor.unreadableDirectory(prefix, error);
    return;
  }
  for (const std::string& name : names) {
    struct ::stat info {};
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      // Not even its type is known: a folder that cannot be looked into.
      visitor.unreadableDirectory(relative, lastError());
      continue;
    }
    const FileTreeEntry entry{relative, fileStatusFromStat(info)};
    visitor.entry(entry);
    if (entry.status.type != FileStatus::Type::directory) continue;
    FileDescriptor child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      if (errno != ENOENT) visitor.unreadableDirectory(relative, lastError());
      continue;
    }
    walkDirectory(child.get(), relative, visitor);
  }
}

}  // namespace

void walkFileTree(const std::filesystem::path& root, const FileTreeVisitor& visitor) {
  FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    visitor.unreadableDirectory("", lastError());
    return;
  }
  walkDirectory(fd.get(), "", visitor);
}

}  // namespace riro::platform
