/*
 * Builds the new snapshot's trees depth first from the walk, taking the previous snapshot's nodes
 * where a folder was unread or reused, then stores every new tree and the path-sorted folder list
 * in parallel, and only after all succeed stores the snapshot itself. build() gathers unstored
 * trees in pending_ and destination folders in folders_; countBelow() counts what carried nodes
 * hold.
 */
#include "core/backup/SnapshotWriter.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/backup/ParallelWork.hpp"
#include "core/snapshots/SnapshotCodec.hpp"
#include "core/snapshots/StampDigest.hpp"

namespace riro {
namespace {

using platform::EntryKind;

// Trees go out many at a time, so that their flushes are shared.
constexpr std::size_t kParallelTreeWrites = 64;

}  // namespace

std::pair<std::int64_t, std::int64_t> SnapshotWriter::countBelow(const SnapshotNode& folder) const {
  // A node with stamps was stored with its counts, so they are taken as recorded.
  if (folder.stamps) return {folder.fileCount, folder.byteCount};
  // Made before folders kept counts: counted through its trees, as far as they were read.
  std::pair<std::int64_t, std::int64_t> counted{0, 0};
  if (!folder.subtree) return counted;
  const auto tree = previous_.find(platform::toHex(*folder.subtree));
  // An unread tree counts as empty, so the totals may fall short.
  if (tree == previous_.end()) return counted;
  for (const SnapshotNode& child : tree->second) {
    if (child.kind == EntryKind::regular) {
      ++counted.first;
      counted.second += child.size;
    } else if (child.kind == EntryKind::directory) {
      const auto [files, bytes] = countBelow(child);
      counted.first += files;
      counted.second += bytes;
    }
  }
  return counted;
}

void SnapshotWriter::build(WalkedEntry& folder, const std::string& path) {
  SnapshotTree tree;
  tree.reserve(folder.children.size());
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  for (WalkedEntry& child : folder.children) {
    SnapshotNode& node = child.node;
    if (node.kind == EntryKind::directory) {
      const std::string childPath = joinSnapshotPath(path, node.name);
      if (child.problem || child.reused) {
        // Not read this time, or unchanged all the way down: what the previous snapshot had stands.
        if (child.previous == nullptr) continue;
        node = *child.previous;
        // Its destination folders come over from the previous list, since nothing below it was
        // walked this time.
        const DestinationFolders carried = foldersAtOrBelow(previousFolders_, childPath);
        folders_.insert(folders_.end(), carried.begin(), carried.end());
        // Kept listed, so that whatever holds it is never taken as unchanged unchecked.
        if (carried.empty()) folders_.push_back({childPath, node.folderItem, ""});
      } else {
        build(child, childPath);
      }
      const auto [below, belowBytes] = countBelow(node);
      files += below;
      bytes += belowBytes;
    } else if (node.kind == EntryKind::regular) {
      // A file whose content was not stored is left out of both the tree and the counts.
      if (!node.content) continue;
      ++files;
      bytes += node.size;
    }
    tree.push_back(node);
  }
  SnapshotNode& self = folder.node;
  // Digested over the finished child nodes, whose own stamps were set before; ParentTrees compares
  // these to reuse a folder.
  self.stamps = StampDigest::of(tree);
  self.fileCount = files;
  self.byteCount = bytes;
  // A folder is listed after its subfolders; the whole list is sorted by path before it is stored.
  folders_.push_back({path, self.folderItem, self.folderVersion});
  // An unchanged folder's tree is the one the previous snapshot stored: neither encoded nor
  // hashed again.
  if (folder.previous != nullptr && folder.previous->subtree) {
    const auto before = previous_.find(platform::toHex(*folder.previous->subtree));
    // Reuse needs the previous tree read into previous_ and equal node for node to the one just
    // built.
    if (before != previous_.end() && before->second == tree) {
      self.subtree = *folder.previous->subtree;
      return;
    }
  }
  std::string encoded = SnapshotCodec::encodeTree(tree);
  const platform::Sha256Digest hash = platform::sha256Of(encoded);
  // A tree already held from the previous snapshot is not written again, but its hash is still
  // used.
  if (!previous_.contains(platform::toHex(hash))) pending_.push_back({hash, std::move(encoded)});
  self.subtree = hash;
}

asio::awaitable<Snapshot> SnapshotWriter::write(WalkedEntry& walked, Snapshot snapshot) {
  pending_.clear();
  folders_.clear();
  // A reused root takes every previous value, the whole previous folder list included, and no tree
  // is built.
  if (walked.reused) {
    const SnapshotNode& before = *walked.previous;
    walked.node.subtree = before.subtree;
    walked.node.stamps = before.stamps;
    walked.node.fileCount = before.fileCount;
    walked.node.byteCount = before.byteCount;
    walked.node.folderVersion = before.folderVersion;
    folders_ = previousFolders_;
  } else {
    build(walked, "");
  }
  std::sort(folders_.begin(), folders_.end(),
            [](const DestinationFolder& a, const DestinationFolder& b) { return a.path < b.path; });
  std::string folderList = SnapshotCodec::encodeFolders(folders_);
  const platform::Sha256Digest foldersHash = platform::sha256Of(folderList);
  // One folder's tree may be another's too; store each once.
  std::unordered_set<std::string> seen;
  std::erase_if(pending_, [&](const Built& built) { return !seen.insert(platform::toHex(built.hash)).second; });
  std::exception_ptr failure;
  // Index pending_.size() is the extra slot that writes the folder list alongside the trees.
  std::function<asio::awaitable<void>(std::size_t)> writeOne = [&](std::size_t i) -> asio::awaitable<void> {
    try {
      if (i == pending_.size()) {
        co_await repository_.writeFolders(root_, foldersHash, std::move(folderList));
      } else {
        co_await repository_.writeTree(root_, pending_[i].hash, std::move(pending_[i].bytes));
      }
    } catch (...) {
      failure = std::current_exception();
    }
  };
  co_await forEachInParallel(pending_.size() + 1, kParallelTreeWrites, std::move(writeOne));
  // The last recorded write failure is thrown before the snapshot is written, so no snapshot names
  // a tree or list that was not stored.
  if (failure) std::rethrow_exception(failure);
  snapshot.root = walked.node;
  snapshot.fileCount = walked.node.fileCount;
  snapshot.byteCount = walked.node.byteCount;
  snapshot.folders = foldersHash;
  co_await repository_.writeSnapshot(root_, snapshot);
  co_return snapshot;
}

}  // namespace riro
