#include "core/backup/SnapshotWriter.hpp"

#include <unordered_set>

#include "core/backup/ParallelWork.hpp"
#include "core/snapshots/SnapshotCodec.hpp"

namespace riro {
namespace {

using platform::EntryKind;

// Trees go out many at a time, so that their flushes are shared.
constexpr std::size_t kParallelTreeWrites = 64;

}  // namespace

void SnapshotWriter::count(const SnapshotNode& node) {
  if (node.kind == EntryKind::regular) {
    ++files_;
    bytes_ += node.size;
    return;
  }
  if (node.kind != EntryKind::directory || !node.subtree) return;
  const auto tree = previous_.find(platform::toHex(*node.subtree));
  if (tree == previous_.end()) return;
  for (const SnapshotNode& child : tree->second) count(child);
}

platform::Sha256Digest SnapshotWriter::build(WalkedEntry& folder) {
  SnapshotTree tree;
  tree.reserve(folder.children.size());
  for (WalkedEntry& child : folder.children) {
    SnapshotNode& node = child.node;
    if (node.kind == EntryKind::directory) {
      if (child.problem) {
        // Not read this time: what the previous snapshot had stands.
        if (child.previous == nullptr) continue;
        node = *child.previous;
        count(node);
      } else {
        node.subtree = build(child);
      }
    } else if (node.kind == EntryKind::regular) {
      if (!node.content) continue;
      count(node);
    }
    tree.push_back(node);
  }
  // An unchanged folder's tree is the one the previous snapshot stored: neither encoded nor
  // hashed again.
  if (folder.previous != nullptr && folder.previous->subtree) {
    const auto before = previous_.find(platform::toHex(*folder.previous->subtree));
    if (before != previous_.end() && before->second == tree) return *folder.previous->subtree;
  }
  std::string bytes = SnapshotCodec::encodeTree(tree);
  const platform::Sha256Digest hash = platform::sha256Of(bytes);
  if (!previous_.contains(platform::toHex(hash))) pending_.push_back({hash, std::move(bytes)});
  return hash;
}

asio::awaitable<Snapshot> SnapshotWriter::write(WalkedEntry& walked, Snapshot snapshot) {
  files_ = 0;
  bytes_ = 0;
  pending_.clear();
  walked.node.subtree = build(walked);
  // One folder's tree may be another's too; store each once.
  std::unordered_set<std::string> seen;
  std::erase_if(pending_, [&](const Built& built) { return !seen.insert(platform::toHex(built.hash)).second; });
  std::exception_ptr failure;
  std::function<asio::awaitable<void>(std::size_t)> writeOne = [&](std::size_t i) -> asio::awaitable<void> {
    try {
      co_await repository_.writeTree(root_, pending_[i].hash, std::move(pending_[i].bytes));
    } catch (...) {
      failure = std::current_exception();
    }
  };
  co_await forEachInParallel(pending_.size(), kParallelTreeWrites, std::move(writeOne));
  if (failure) std::rethrow_exception(failure);
  snapshot.root = walked.node;
  snapshot.fileCount = files_;
  snapshot.byteCount = bytes_;
  co_await repository_.writeSnapshot(root_, snapshot);
  co_return snapshot;
}

}  // namespace riro
