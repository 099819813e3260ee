#include "platform/Directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace riro::platform {
namespace {

[[noreturn]] void throwError(int error, const std::string& what, std::string_view name) {
  throw std::system_error(error, std::generic_category(), what + " " + std::string(name));
}

// One entry of a directory: not empty, ".", ".." or anything with a slash, which would
// reach beyond it.
void checkName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throwError(EINVAL, "not a name in a directory:", name);
  }
}

// The components of `relative`, which must be "a/b/c" with no empty, "." or ".." one.
std::vector<std::string> componentsOf(std::string_view relative) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    std::string component(relative.substr(start, end - start));
    if (component.empty() || component == "." || component == "..") {
      throwError(EINVAL, "not a relative path beneath a directory:", relative);
    }
    components.push_back(std::move(component));
    if (end == relative.size()) return components;
    start = end + 1;
  }
}

// The kernel resolves the whole path, refusing every symbolic link and every escape; -1 with
// errno set otherwise.
int openWithOpenat2(int dirFd, std::string_view relative, int flags, mode_t mode) {
  struct ::open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a mode that nothing would be created with.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const std::string path(relative);
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how));
}

// The same one component at a time; the intermediate directories are opened O_PATH, so
// they need search permission only, as in the kernel's own walk.
int openComponentwise(int dirFd, const std::vector<std::string>& components, int flags, mode_t mode) {
  FileDescriptor parent;
  int at = dirFd;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    FileDescriptor next(::openat(at, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    parent = std::move(next);
    at = parent.get();
  }
  return ::openat(at, components.back().c_str(), flags, mode);
}

FileDescriptor openRelative(int dirFd, std::string_view relative, int flags, mode_t mode) {
  const std::vector<std::string> components = componentsOf(relative);
  flags |= O_NOFOLLOW | O_CLOEXEC;
  int fd = openWithOpenat2(dirFd, relative, flags, mode);
  // ENOSYS before Linux 5.6; EPERM where a seccomp filter (some containers) refuses it.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = openComponentwise(dirFd, components, flags, mode);
  if (fd < 0) throwError(errno, "cannot open", relative);
  return FileDescriptor(fd);
}

// Bytewise-sorted names of the open directory `fd`, read through a descriptor of its own so
// that `fd`'s position is never shared.
std::vector<std::string> namesOf(int fd, std::string_view shown) {
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) throwError(errno, "cannot list", shown);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    throwError(error, "cannot list", shown);
  }
  // A duplicate shares its offset with every other descriptor of the directory.
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) throwError(error, "cannot list", shown);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes `name` of `dirFd` and all beneath it; `shown` is its path for messages.
void removeEntry(int dirFd, const std::string& name, const std::string& shown) {
  for (;;) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR) throwError(errno, "cannot remove", shown);
    FileDescriptor child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      if (errno == ENOENT) return;
      if (errno == ENOTDIR || errno == ELOOP) continue;  // swapped for a file or link: unlink that
      throwError(errno, "cannot open", shown);
    }
    for (const std::string& inner : namesOf(child.get(), shown)) removeEntry(child.get(), inner, shown + "/" + inner);
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    throwError(errno, "cannot remove", shown);
  }
}

}  // namespace

Directory Directory::open(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throwError(errno, "cannot open the directory", path.string());
  return Directory(std::move(fd));
}

Directory Directory::duplicate() const {
  FileDescriptor fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) throwError(errno, "cannot duplicate a directory descriptor", "");
  return Directory(std::move(fd));
}

Directory Directory::openChild(const std::string& name) const {
  checkName(name);
  FileDescriptor fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throwError(errno, "cannot open the directory", name);
  return Directory(std::move(fd));
}

Directory Directory::openBeneath(std::string_view relative) const {
  return Directory(openRelative(fd_.get(), relative, O_RDONLY | O_DIRECTORY, 0));
}

FileDescriptor Directory::openFileBeneath(std::string_view relative, int flags, mode_t mode) const {
  return openRelative(fd_.get(), relative, flags, mode);
}

std::vector<std::string> Directory::names() const { return namesOf(fd_.get(), "a directory"); }

EntryMetadata Directory::metadata(const std::string& name) const {
  checkName(name);
  return entryMetadataAt(fd_.get(), name);
}

std::optional<EntryMetadata> Directory::metadataIfExists(const std::string& name) const {
  checkName(name);
  return entryMetadataIfExistsAt(fd_.get(), name);
}

FileDescriptor Directory::openFile(const std::string& name, int flags, mode_t mode) const {
  checkName(name);
  FileDescriptor fd(::openat(fd_.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) throwError(errno, "cannot open", name);
  return fd;
}

FileDescriptor Directory::createFile(const std::string& name, mode_t mode) const {
  return openFile(name, O_CREAT | O_EXCL | O_WRONLY, mode);
}

bool Directory::makeDirectory(const std::string& name, mode_t mode) const {
  checkName(name);
  if (::mkdirat(fd_.get(), name.c_str(), mode) == 0) return true;
  const int error = errno;
  struct ::stat info {};
  if (error == EEXIST && ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(info.st_mode)) {
    return false;
  }
  throwError(error, "cannot make the directory", name);
}

void Directory::makeSymbolicLink(const std::string& name, const std::string& target) const {
  checkName(name);
  if (::symlinkat(target.c_str(), fd_.get(), name.c_str()) != 0) throwError(errno, "cannot make the link", name);
}

void Directory::makeSpecialFile(const std::string& name, EntryKind kind, std::uint32_t permissions,
                                std::uint64_t specialDevice) const {
  checkName(name);
  mode_t type = 0;
  switch (kind) {
    case EntryKind::fifo: type = S_IFIFO; break;
    case EntryKind::socket: type = S_IFSOCK; break;
    case EntryKind::characterDevice: type = S_IFCHR; break;
    case EntryKind::blockDevice: type = S_IFBLK; break;
    default: throwError(EINVAL, "not a special file kind for", name);
  }
  if (::mknodat(fd_.get(), name.c_str(), type | (permissions & 07777), static_cast<dev_t>(specialDevice)) != 0) {
    throwError(errno, "cannot make", name);
  }
}

void Directory::makeHardLink(const Directory& from, const std::string& existing, const std::string& name) const {
  checkName(existing);
  checkName(name);
  if (::linkat(from.fd(), existing.c_str(), fd_.get(), name.c_str(), 0) != 0) {
    throwError(errno, "cannot link " + existing + " as", name);
  }
}

void Directory::rename(const std::string& from, const std::string& to, bool replace) const {
  checkName(from);
  checkName(to);
  const auto fail = [&](int error) { throwError(error, "cannot rename " + from + " to", to); };
  if (replace) {
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) fail(errno);
    return;
  }
  if (::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) fail(errno);
  // A file system without RENAME_NOREPLACE: a hard link cannot replace anything either, so
  // link then unlink. Directories (and file systems without hard links) fall back to a check
  // before a plain rename, which another process can race.
  if (::linkat(fd_.get(), from.c_str(), fd_.get(), to.c_str(), 0) == 0) {
    if (::unlinkat(fd_.get(), from.c_str(), 0) != 0) fail(errno);
    return;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) fail(errno);
  struct ::stat info {};
  if (::fstatat(fd_.get(), to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) fail(EEXIST);
  if (errno != ENOENT) fail(errno);
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) fail(errno);
}

void Directory::renameInto(const std::string& from, const Directory& target, const std::string& to) const {
  checkName(from);
  checkName(to);
  if (::renameat(fd_.get(), from.c_str(), target.fd(), to.c_str()) != 0) throwError(errno, "cannot move " + from + " to", to);
}

void Directory::remove(const std::string& name, bool directory) const {
  checkName(name);
  if (::unlinkat(fd_.get(), name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) throwError(errno, "cannot remove", name);
}

void Directory::removeTree(const std::string& name) const {
  checkName(name);
  removeEntry(fd_.get(), name, name);
}

void Directory::sync() const { ::fsync(fd_.get()); }

}  // namespace riro::platform
