// The digest of what a folder holds as a backup's stat walk sees it: for each entry, in name
// order, its name, kind, size, modification and change time, device and inode, and for a
// subfolder its own digest. A folder whose digest is the one its previous snapshot recorded
// holds exactly the entries that snapshot names, unchanged, all the way down, so its trees
// need not be read. Not needed to restore.
#pragma once

#include "core/snapshots/SnapshotNode.hpp"
#include "platform/Sha256.hpp"

namespace riro {

class StampDigest {
 public:
  // The next entry of the folder, in name order; a subfolder's digest is its `stamps`.
  void add(const SnapshotNode& entry);
  platform::Sha256Digest finish() { return hash_.finish(); }

  // The digest of a folder whose entries are `tree`.
  static platform::Sha256Digest of(const SnapshotTree& tree);

 private:
  platform::Sha256 hash_;
};

}  // namespace riro
