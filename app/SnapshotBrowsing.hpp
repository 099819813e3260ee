// What the destination holds, as the user names it: the snapshots of a folder, one snapshot,
// the entries of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Destination.hpp"
#include "core/snapshots/Snapshot.hpp"

namespace harborlift {

struct FolderSnapshots {
  riro::RootRecord root;
  std::vector<riro::Snapshot> snapshots;  // oldest first
};

struct SnapshotListing {
  std::vector<FolderSnapshots> folders;
  std::vector<std::string> problems;  // records that could not be read
};

// Every snapshot on the destination this user can read, or those of `folder` (its path, or
// its name on the destination). riro::SelectionError when `folder` names nothing there.
SnapshotListing listSnapshots(OpenDestination& destination, const std::optional<std::string>& folder);

struct SelectedSnapshot {
  riro::RootRecord root;
  riro::Snapshot snapshot;
};

// The snapshot of `folder` that `id` names, else the newest at or before `atNs`, else the
// newest. riro::SelectionError naming what is missing.
SelectedSnapshot selectSnapshot(OpenDestination& destination, const std::string& folder,
                                const std::optional<std::string>& id, const std::optional<std::int64_t>& atNs);

// One entry below a path of a snapshot, with its path relative to the folder.
struct ListedEntry {
  std::string path;
  riro::SnapshotNode node;
};

// The entry at `path` ("" for the folder itself) and everything below it, folders before
// their contents, names in byte order.
std::vector<ListedEntry> listEntries(OpenDestination& destination, const SelectedSnapshot& selected,
                                     const std::string& path);

}  // namespace harborlift
