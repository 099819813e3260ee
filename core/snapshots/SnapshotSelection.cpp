/*
 * Turns what a user names into a root record, a snapshot and a node inside that snapshot; nodeAt
 * takes the results of the other two. Every lookup failure is thrown as SelectionError with a
 * readable message. nodeAt reads one tree from the repository for each path component, so a deep
 * path costs one read per level.
 */
#include "core/snapshots/SnapshotSelection.hpp"

#include <algorithm>

#include "core/providers/StorageError.hpp"

namespace riro::SnapshotSelection {

const RootRecord& root(const std::vector<RootRecord>& roots, const std::string& folder, const std::string& host,
                       std::uint32_t uid) {
  std::vector<const RootRecord*> bySource;
  for (const RootRecord& record : roots) {
    if (record.source == folder) bySource.push_back(&record);
  }
  // With two or more source matches, the first with this host and uid wins. For example, /home/a
  // backed up from hosts x and y, asked from y with the same uid, gives y's record.
  if (bySource.size() > 1) {
    for (const RootRecord* record : bySource) {
      if (record->host == host && record->uid == uid) return *record;
    }
    // No candidate belongs to this host and uid, so each is listed as "name (user on host)",
    // comma-separated, to be named by folder name instead.
    std::string owners;
    for (const RootRecord* record : bySource) {
      owners += (owners.empty() ? "" : ", ") + record->folderName + " (" + record->user + " on " + record->host + ")";
    }
    throw SelectionError(folder + " has been backed up from several places: " + owners +
                         "; name one of these instead");
  }
  if (bySource.size() == 1) return *bySource.front();
  // Reached only when no source path matched; the first record in order whose folder name or id
  // equals `folder` wins.
  for (const RootRecord& record : roots) {
    if (record.folderName == folder || record.id == folder) return record;
  }
  throw SelectionError(folder + " has not been backed up to this destination");
}

const Snapshot& snapshot(const std::vector<Snapshot>& snapshots, const std::optional<std::string>& id,
                         const std::optional<std::int64_t>& atNs) {
  // Checked first, so an empty list fails even when an id is given.
  if (snapshots.empty()) throw SelectionError("there is no snapshot of it on this destination");
  if (id) {
    const Snapshot* found = nullptr;
    for (const Snapshot& snapshot : snapshots) {
      // An exact match returns at once and beats one earlier prefix match, but a second prefix
      // match met before it has already thrown.
      if (snapshot.id == *id) return snapshot;
      if (id->size() >= 4 && snapshot.id.starts_with(*id)) {
        if (found != nullptr) throw SelectionError("more than one snapshot begins with " + *id);
        found = &snapshot;
      }
    }
    if (found == nullptr) throw SelectionError("there is no snapshot " + *id + " of it");
    return *found;
  }
  if (atNs) {
    // Relies on oldest-first order. With times 10, 20, 30 and atNs 25 this stops at 30 and returns
    // 20; with atNs 5 it stops at the first and throws.
    const auto after = std::find_if(snapshots.begin(), snapshots.end(), [&](const Snapshot& s) { return s.timeNs > *atNs; });
    if (after == snapshots.begin()) throw SelectionError("there is no snapshot of it at or before that time");
    return *std::prev(after);
  }
  return snapshots.back();
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The `<=` gives an empty path or a trailing slash one more round with an empty part, which is
  // then dropped; "a//./b/" gives a, b.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") throw SelectionError("a path in a snapshot cannot hold \"..\": " + path);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

asio::awaitable<SnapshotNode> nodeAt(SnapshotRepository& repository, const RootRecord& root, const Snapshot& snapshot,
                                     const std::string& path) {
  SnapshotNode node = snapshot.root;
  std::string walked;
  for (const std::string& part : components(path)) {
    // A component after a file, or a folder without a subtree, stops the walk; `walked` then names
    // the last node found, and is empty at the snapshot's own folder.
    if (node.kind != platform::EntryKind::directory || !node.subtree) {
      throw SelectionError(walked + " is not a folder in the snapshot");
    }
    const SnapshotTree tree = co_await repository.readTree(root, *node.subtree);
    const auto found = std::find_if(tree.begin(), tree.end(), [&](const SnapshotNode& n) { return n.name == part; });
    // Extended before the check, so the not-found message names the missing component after its
    // parents.
    walked += (walked.empty() ? "" : "/") + part;
    if (found == tree.end()) throw SelectionError(walked + " is not in the snapshot");
    node = *found;
  }
  co_return node;
}

}  // namespace riro::SnapshotSelection
