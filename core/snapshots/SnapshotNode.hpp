// One entry of a snapshot: everything needed to make it again exactly as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/EntryMetadata.hpp"
#include "platform/Sha256.hpp"

namespace riro {

// Where a file's bytes are on the destination, and what they hash to.
struct ContentReference {
  std::string item;      // the back end's file identifier
  std::string revision;  // the revision of it that holds exactly these bytes
  platform::Sha256Digest sha256{};
  friend bool operator==(const ContentReference&, const ContentReference&) = default;
};

struct SnapshotNode {
  std::string name;  // bytes, exactly as the file system gave them
  platform::EntryKind kind = platform::EntryKind::regular;
  std::uint32_t permissions = 0;  // 07777
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string user;   // empty when the id had no name
  std::string group;
  std::int64_t modificationTimeNs = 0;  // files, folders and links
  // The rest of the stamp that tells a later backup the entry is unchanged; never restored.
  std::int64_t changeTimeNs = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t linkCount = 0;  // > 1: entries with the same device and inode are one file
  std::int64_t size = 0;        // regular files
  std::string linkTarget;       // symbolic links, bytes
  std::uint64_t specialDevice = 0;  // character and block devices
  std::vector<platform::ExtendedAttribute> extendedAttributes;  // sorted by name
  // Regular files: the stored content. Absent only for a file whose content never reached
  // the destination (it is then not in the snapshot at all).
  std::optional<ContentReference> content;
  // Folders: the destination folder that mirrors it, and the hash of its tree.
  std::string folderItem;
  // Folders: the destination folder's version (VersionedStorage::folderVersion) when its
  // items were last found to be exactly the ones this tree names; empty when not known.
  std::string folderVersion;
  std::optional<platform::Sha256Digest> subtree;
  // Folders: what a later backup needs to know of everything below without reading the trees:
  // the digest of every entry's stamp (StampDigest), and the regular files and their bytes.
  // Absent in snapshots made before they were kept.
  std::optional<platform::Sha256Digest> stamps;
  std::int64_t fileCount = 0;
  std::int64_t byteCount = 0;

  bool isHardLinked() const { return kind == platform::EntryKind::regular && linkCount > 1; }
  friend bool operator==(const SnapshotNode&, const SnapshotNode&) = default;
};

// The entries of one folder, sorted by name bytes.
using SnapshotTree = std::vector<SnapshotNode>;

// The path of the entry `name` in the folder at `folder`: paths in a snapshot are relative to
// its backed-up folder, "a/b", with "" for that folder itself.
inline std::string joinSnapshotPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace riro
