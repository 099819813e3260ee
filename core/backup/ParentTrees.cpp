/*
 * Pairs a new walk with the previous snapshot. pair() first checks the parent's destination folder
 * versions, filling changed_ and checked_, then descends the walk a level at a time: each level's
 * previous trees are read together into trees_ by hex hash, and each child takes its same-named
 * node; folders that reusable() accepts stop the descent. Trees below unwalked folders without
 * counts are read to the bottom at the end.
 */
#include "core/backup/ParentTrees.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

#include "core/backup/ParallelWork.hpp"
#include "core/providers/StorageError.hpp"
#include "core/snapshots/SnapshotCodec.hpp"

// GCC 12 takes some of Asio's coroutine frames, allocated and freed by the frame's own
// operators, for a mismatched new and delete once it has inlined them; a false report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace riro {
namespace {

using platform::EntryKind;

// Round trips to the destination in flight at once.
constexpr std::size_t kParallelReads = 32;

// Binary search by name, so a tree's nodes must be sorted by name; a node of that name but another
// kind is no match, nor is anything in a null (unread) tree.
const SnapshotNode* namesake(const SnapshotTree* tree, const std::string& name, EntryKind kind) {
  if (tree == nullptr) return nullptr;
  const auto found = std::lower_bound(tree->begin(), tree->end(), name,
                                      [](const SnapshotNode& node, const std::string& n) { return node.name < n; });
  if (found == tree->end() || found->name != name || found->kind != kind) return nullptr;
  return &*found;
}

}  // namespace

asio::awaitable<void> ParentTrees::pair(const Snapshot& parent, WalkedEntry& walked, std::vector<std::string>& notes) {
  walked.previous = &parent.root;
  // Without a folder list checked_ stays false, so reusable() refuses every folder and every tree
  // is read.
  if (parent.folders) co_await checkFolders(parent, notes);
  if (reusable(walked, "")) {
    walked.reused = true;
    co_return;
  }
  struct Folder {
    WalkedEntry* entry;
    std::string path;
  };
  std::vector<Folder> level{{&walked, ""}};
  std::vector<platform::Sha256Digest> whole;  // below folders that could not be walked
  while (!level.empty()) {
    std::vector<platform::Sha256Digest> hashes;
    for (const Folder& folder : level) {
      if (folder.entry->previous->subtree) hashes.push_back(*folder.entry->previous->subtree);
    }
    // One batch per level: every tree of this level is read before any child is paired.
    co_await readTrees(std::move(hashes), notes);
    std::vector<Folder> next;
    for (const Folder& folder : level) {
      const SnapshotNode* before = folder.entry->previous;
      const SnapshotTree* tree = nullptr;
      if (before->subtree) {
        // A tree missing or damaged on the destination is not in trees_, so its children pair with
        // nothing and are stored anew.
        const auto found = trees_.find(platform::toHex(*before->subtree));
        if (found != trees_.end()) tree = &found->second;
      }
      for (WalkedEntry& child : folder.entry->children) {
        child.previous = namesake(tree, child.node.name, child.node.kind);
        // A folder with no namesake has nothing previous below it, so it is never queued.
        if (child.node.kind != EntryKind::directory || child.previous == nullptr) continue;
        std::string path = joinSnapshotPath(folder.path, child.node.name);
        if (child.problem) {
          // Its previous node stands; one without counts needs its trees to count it.
          if (!child.previous->stamps && child.previous->subtree) whole.push_back(*child.previous->subtree);
        } else if (reusable(child, path)) {
          child.reused = true;
        } else {
          next.push_back({&child, std::move(path)});
        }
      }
    }
    level = std::move(next);
  }
  co_await readWholeTrees(std::move(whole), notes);
}

bool ParentTrees::reusable(const WalkedEntry& folder, const std::string& path) const {
  const SnapshotNode* before = folder.previous;
  // Any gap refuses reuse: no checked folder list, a walk problem, no previous subtree, missing or
  // differing stamps, or a destination folder changed at or below this path.
  if (!checked_ || folder.problem || before == nullptr || !before->subtree || !before->stamps || !folder.node.stamps ||
      *before->stamps != *folder.node.stamps || changed_.contains(path)) {
    return false;
  }
  // Listed with a version that still holds: when a folder is listed, so is every one below it.
  return findFolder(folders_, path) != nullptr;
}

asio::awaitable<void> ParentTrees::checkFolders(const Snapshot& parent, std::vector<std::string>& notes) {
  try {
    // An undecodable list is noted and a missing one skipped; either way checked_ stays false so
    // nothing is reused. Other storage failures propagate.
    folders_ = co_await repository_.readFolders(root_, *parent.folders);
  } catch (const SnapshotFormatError& error) {
    notes.push_back(std::string(error.what()) + "; every folder is checked instead.");
    co_return;
  } catch (const StorageError& error) {
    if (error.kind() != StorageError::Kind::notFound) throw;
    co_return;
  }
  VersionedStorage& storage = repository_.storage();
  TokenProvider& tokens = repository_.tokens();
  std::vector<char> same(folders_.size(), 0);
  std::function<asio::awaitable<void>(std::size_t)> checkOne = [&](std::size_t i) -> asio::awaitable<void> {
    // A recorded empty version is never confirmed, so that folder counts as changed;
    // SnapshotWriter lists carried folders that way.
    if (folders_[i].version.empty()) co_return;
    try {
      const std::optional<std::string> version = co_await storage.folderVersion(folders_[i].item, tokens);
      same[i] = version && *version == folders_[i].version;
    } catch (...) {
      // Gone or unreadable: listed and mended as changed.
    }
  };
  co_await forEachInParallel(folders_.size(), kParallelReads, std::move(checkOne));
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (same[i]) continue;
    // The folder and every one above it hold a change.
    std::string path = folders_[i].path;
    // Marks the path and each ancestor up to the root "", stopping once one is already there since
    // its ancestors came with it; "a/b" adds "a/b", "a" and "".
    while (changed_.insert(path).second && !path.empty()) {
      const auto slash = path.rfind('/');
      path = slash == std::string::npos ? "" : path.substr(0, slash);
    }
  }
  checked_ = true;
}

asio::awaitable<void> ParentTrees::readTrees(std::vector<platform::Sha256Digest> hashes, std::vector<std::string>& notes) {
  // Duplicates go, since folders may share a tree, and so do trees already held.
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  std::erase_if(hashes, [&](const platform::Sha256Digest& hash) { return trees_.contains(platform::toHex(hash)); });
  std::vector<std::optional<SnapshotTree>> read(hashes.size());
  std::exception_ptr failure;
  std::function<asio::awaitable<void>(std::size_t)> readOne = [&](std::size_t i) -> asio::awaitable<void> {
    try {
      read[i] = co_await repository_.readTree(root_, hashes[i]);
    } catch (const SnapshotFormatError& error) {
      notes.push_back(std::string(error.what()) + "; what it held is copied anew.");
    } catch (const StorageError& error) {
      // A tree that is not found is just left out; any other failure is kept, the last one
      // winning, and thrown only after every read has ended.
      if (error.kind() != StorageError::Kind::notFound) failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  co_await forEachInParallel(hashes.size(), kParallelReads, std::move(readOne));
  if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (read[i]) trees_.emplace(platform::toHex(hashes[i]), std::move(*read[i]));
  }
}

asio::awaitable<void> ParentTrees::readWholeTrees(std::vector<platform::Sha256Digest> hashes,
                                                  std::vector<std::string>& notes) {
  // Reads a level at a time until no unheld subtree remains; readTrees skips held hashes, so a
  // shared tree is read once.
  while (!hashes.empty()) {
    co_await readTrees(hashes, notes);
    std::vector<platform::Sha256Digest> next;
    for (const platform::Sha256Digest& hash : hashes) {
      const auto tree = trees_.find(platform::toHex(hash));
      if (tree == trees_.end()) continue;
      for (const SnapshotNode& child : tree->second) {
        if (child.kind == EntryKind::directory && child.subtree && !trees_.contains(platform::toHex(*child.subtree))) {
          next.push_back(*child.subtree);
        }
      }
    }
    hashes = std::move(next);
  }
}

}  // namespace riro
