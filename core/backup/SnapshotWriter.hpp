// The snapshot writer: turns a walked folder whose contents are stored into trees, bottom up,
// stores the trees the destination lacks and the list of its destination folders, then the
// snapshot that names them, so a snapshot that exists is whole.
#pragma once

#include <asio/awaitable.hpp>

#include "core/backup/SourceWalk.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace riro {

class SnapshotWriter {
 public:
  // `previous` and `previousFolders`: what was read of the previous snapshot (ParentTrees).
  SnapshotWriter(SnapshotRepository& repository, RootRecord root, const PreviousTrees& previous,
                 const DestinationFolders& previousFolders)
      : repository_(repository), root_(std::move(root)), previous_(previous), previousFolders_(previousFolders) {}

  // Fills in the subtree of every folder below `walked`, stores the new trees and then
  // `snapshot` (its root node, file and byte counts and folder list set here), and returns it.
  // A file whose content never reached the destination is left out; a folder that could not
  // be read keeps its previous node, or is left out when it had none; a reused folder keeps
  // its previous node.
  asio::awaitable<Snapshot> write(WalkedEntry& walked, Snapshot snapshot);

 private:
  struct Built {
    platform::Sha256Digest hash;
    std::string bytes;
  };

  // The tree of one folder (at `path`), its subfolders' first, into its node; new trees are
  // collected in `pending_`, and its destination folders in `folders_`.
  void build(WalkedEntry& folder, const std::string& path);
  // The files and bytes below a folder node kept from the previous snapshot.
  std::pair<std::int64_t, std::int64_t> countBelow(const SnapshotNode& folder) const;

  SnapshotRepository& repository_;
  RootRecord root_;
  const PreviousTrees& previous_;
  const DestinationFolders& previousFolders_;
  std::vector<Built> pending_;
  DestinationFolders folders_;
};

}  // namespace riro
