// An open directory, and everything done in it by name: the way to work in a tree that
// another user may change while we work (a backup's source, a restore's target, a shared
// destination). Every name is looked up in the held directory with O_NOFOLLOW, so swapping a
// folder for a symbolic link cannot send us elsewhere, and nothing is ever reached by path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EntryMetadata.hpp"
#include "platform/FileDescriptor.hpp"

namespace riro::platform {

class Directory {
 public:
  // Opens the directory at `path`, which must not itself be a symbolic link (its parents may
  // be: they are the caller's own choice of place). Throws std::system_error naming it.
  static Directory open(const std::filesystem::path& path);

  Directory(Directory&&) noexcept = default;
  Directory& operator=(Directory&&) noexcept = default;

  int fd() const { return fd_.get(); }
  // Another descriptor of the same directory.
  Directory duplicate() const;

  // The directory `name` in this one, not followed when it is a link (ENOTDIR or ELOOP then).
  Directory openChild(const std::string& name) const;
  // `relative` ("a/b/c", no empty, "." or ".." component) beneath this directory, following no
  // symbolic link in any component: openat2(2) with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH
  // where the kernel has it, else one openat(2) with O_NOFOLLOW per component.
  Directory openBeneath(std::string_view relative) const;
  // A file in it by a relative path, as openBeneath; `flags` and `mode` are open(2)'s
  // (O_NOFOLLOW and O_CLOEXEC are added).
  FileDescriptor openFileBeneath(std::string_view relative, int flags, mode_t mode = 0) const;

  // The names in it (bytes, "." and ".." left out), sorted bytewise.
  std::vector<std::string> names() const;

  // lstat of one entry; absent when there is none. Other failures throw.
  EntryMetadata metadata(const std::string& name) const;
  std::optional<EntryMetadata> metadataIfExists(const std::string& name) const;

  // Opens the entry `name` (never following it). Throws std::system_error naming it.
  FileDescriptor openFile(const std::string& name, int flags, mode_t mode = 0) const;
  // A new regular file (O_CREAT | O_EXCL | O_WRONLY), `mode` before the umask.
  FileDescriptor createFile(const std::string& name, mode_t mode) const;
  // A new directory; false when `name` is a directory already. Anything else there throws
  // (EEXIST).
  bool makeDirectory(const std::string& name, mode_t mode) const;
  void makeSymbolicLink(const std::string& name, const std::string& target) const;
  // A fifo, socket node or device node (mknodat); `kind` must be one of those.
  void makeSpecialFile(const std::string& name, EntryKind kind, std::uint32_t permissions,
                       std::uint64_t specialDevice) const;
  // A hard link `name` here to the entry `existing` of `from` (linkat, not following it).
  void makeHardLink(const Directory& from, const std::string& existing, const std::string& name) const;

  // renameat2 within this directory; without `replace` an existing `to` fails with EEXIST.
  void rename(const std::string& from, const std::string& to, bool replace) const;
  // Moves `from` of this directory to `to` in `target` (renameat), replacing a file there.
  void renameInto(const std::string& from, const Directory& target, const std::string& to) const;
  // unlinkat; `directory` removes an empty directory.
  void remove(const std::string& name, bool directory) const;
  // Removes `name` and, when it is a directory, everything in it, never following a link;
  // nothing there is fine.
  void removeTree(const std::string& name) const;

  // fsync of the directory, so entries made in it survive a crash; failures ignored.
  void sync() const;

 private:
  explicit Directory(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace riro::platform
