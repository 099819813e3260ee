// Everything a backup keeps of one directory entry besides its content, and the reading and
// applying of it. Entries are named by an open directory and a name in it, never by a path,
// so that a tree another user can change cannot redirect us (see Directory.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace riro::platform {

enum class EntryKind { regular, directory, symbolicLink, fifo, characterDevice, blockDevice, socket };

// "file", "dir", "symlink", "fifo", "chardev", "blockdev", "socket"; fromString is absent
// for any other text.
std::string_view toString(EntryKind kind);
std::optional<EntryKind> entryKindFromString(std::string_view text);

// One extended attribute; POSIX ACLs are the attributes "system.posix_acl_access" and
// "system.posix_acl_default". Names and values are bytes.
struct ExtendedAttribute {
  std::string name;
  std::string value;
  friend bool operator==(const ExtendedAttribute&, const ExtendedAttribute&) = default;
};

struct EntryMetadata {
  EntryKind kind = EntryKind::regular;
  std::uint32_t permissions = 0;  // the mode's low 12 bits (07777): setuid, setgid, sticky, rwx
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::int64_t size = 0;  // bytes of a regular file, 0 otherwise
  std::int64_t modificationTimeNs = 0;
  std::int64_t accessTimeNs = 0;
  std::int64_t changeTimeNs = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t linkCount = 0;
  std::uint64_t specialDevice = 0;  // st_rdev of a character or block device
  friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;
};

// fstatat(dirFd, name, AT_SYMLINK_NOFOLLOW). Throws std::system_error naming `name`.
EntryMetadata entryMetadataAt(int dirFd, const std::string& name);
// The same, or nothing when `name` does not exist; asked often of names that do not.
std::optional<EntryMetadata> entryMetadataIfExistsAt(int dirFd, const std::string& name);
// fstat(fd).
EntryMetadata entryMetadataOf(int fd);

// The target of the symbolic link `name` in `dirFd`, as bytes (readlinkat). Throws
// std::system_error naming it.
std::string readLinkAt(int dirFd, const std::string& name);

// The extended attributes of the entry `name` in `dirFd`, not following it when it is a
// link, sorted by name. A file system without them yields none; an attribute that vanishes
// while it is read is left out. Throws std::system_error for any other failure.
std::vector<ExtendedAttribute> readExtendedAttributesAt(int dirFd, const std::string& name);

// What applying metadata could not do; the rest was applied.
struct MetadataProblem {
  std::string what;  // "mode", "owner", "times", or "attribute <name>"
  std::string reason;
  friend bool operator==(const MetadataProblem&, const MetadataProblem&) = default;
};

struct MetadataToApply {
  std::uint32_t permissions = 0;
  std::int64_t modificationTimeNs = 0;
  std::int64_t accessTimeNs = 0;
  bool setOwner = false;  // only a privileged process can give files away
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<ExtendedAttribute> extendedAttributes;
};

// Applies to the open file or directory `fd`: owner first (it clears setuid bits), then
// extended attributes (ACLs included), mode, and times last. A file system that holds no
// extended attributes is a problem only when there are some to apply.
std::vector<MetadataProblem> applyMetadata(int fd, const MetadataToApply& metadata);
// The same for the entry `name` of `dirFd` without following it (a symbolic link: its owner,
// attributes and times; a link has no mode of its own, so permissions are ignored).
std::vector<MetadataProblem> applyMetadataAt(int dirFd, const std::string& name, const MetadataToApply& metadata);

// Names of user and group ids and back, as the system's databases (NSS) give them, remembered
// for the object's lifetime. Thread-safe.
class AccountNames {
 public:
  AccountNames();
  ~AccountNames();
  // Empty when the id has no name.
  std::string userName(std::uint32_t uid);
  std::string groupName(std::uint32_t gid);
  // Absent when the name is unknown here (or empty).
  std::optional<std::uint32_t> userID(const std::string& name);
  std::optional<std::uint32_t> groupID(const std::string& name);

 private:
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

}  // namespace riro::platform
