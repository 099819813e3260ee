// The snapshot writer: turns a walked folder whose contents are stored into trees, bottom up,
// stores the trees the destination lacks, then the snapshot that names them, so a snapshot
// that exists is whole.
#pragma once

#include <asio/awaitable.hpp>

#include "core/backup/SourceWalk.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace riro {

class SnapshotWriter {
 public:
  SnapshotWriter(SnapshotRepository& repository, RootRecord root, const PreviousTrees& previous)
      : repository_(repository), root_(std::move(root)), previous_(previous) {}

  // Fills in the subtree of every folder below `walked`, stores the new trees and then
  // `snapshot` (its root node, file and byte counts set here), and returns it. A file whose
  // content never reached the destination is left out; a folder that could not be read keeps
  // its previous tree, or is left out when it had none.
  asio::awaitable<Snapshot> write(WalkedEntry& walked, Snapshot snapshot);

 private:
  struct Built {
    platform::Sha256Digest hash;
    std::string bytes;
  };

  // The tree of one folder, its subfolders' first; new trees are collected in `pending_`.
  platform::Sha256Digest build(WalkedEntry& folder);
  void count(const SnapshotNode& node);

  SnapshotRepository& repository_;
  RootRecord root_;
  const PreviousTrees& previous_;
  std::vector<Built> pending_;
  std::int64_t files_ = 0;
  std::int64_t bytes_ = 0;
};

}  // namespace riro
