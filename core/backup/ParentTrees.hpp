// The previous snapshot's side of a backup: which walked folders are as it recorded them, and,
// in the rest, each entry's namesake.
//
// A folder is reused whole when the stamps digest of everything below it is the one the
// snapshot recorded and each destination folder below it still has the version the snapshot
// recorded (VersionedStorage::folderVersion, checked from the snapshot's DestinationFolders):
// its trees are never read. Only the trees of the other folders are read, a level at a time
// and many at once, since each read is a round trip to the destination. A snapshot without a
// folder list (made before they were kept) reuses nothing: every tree is read.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/backup/SourceWalk.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace riro {

class ParentTrees {
 public:
  ParentTrees(SnapshotRepository& repository, RootRecord root) : repository_(repository), root_(std::move(root)) {}

  // Pairs `walked` (its stamps digested: digestStamps) with `parent`, whose root node it takes
  // as its previous. A tree that cannot be read is not there: what was in it is read and
  // stored anew (a damaged one is named in `notes`). Throws when the destination fails.
  asio::awaitable<void> pair(const Snapshot& parent, WalkedEntry& walked, std::vector<std::string>& notes);

  // The trees read, by hash.
  const PreviousTrees& trees() const { return trees_; }
  // The parent's destination folders; empty when it had none or they could not be read.
  const DestinationFolders& folders() const { return folders_; }

 private:
  asio::awaitable<void> checkFolders(const Snapshot& parent, std::vector<std::string>& notes);
  asio::awaitable<void> readTrees(std::vector<platform::Sha256Digest> hashes, std::vector<std::string>& notes);
  asio::awaitable<void> readWholeTrees(std::vector<platform::Sha256Digest> hashes, std::vector<std::string>& notes);
  bool reusable(const WalkedEntry& folder, const std::string& path) const;

  SnapshotRepository& repository_;
  RootRecord root_;
  PreviousTrees trees_;
  DestinationFolders folders_;
  bool checked_ = false;           // folders_ was read and its versions checked
  std::set<std::string> changed_;  // paths of folders with a destination folder changed at or below them
};

}  // namespace riro
