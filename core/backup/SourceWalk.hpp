// The tree walk of a backup: one catalogued folder as it is now, read through directory
// descriptors (no symbolic link is ever followed), each entry set beside its namesake in the
// previous snapshot so that what has not changed is neither read nor copied again.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/snapshots/SnapshotNode.hpp"
#include "platform/Directory.hpp"
#include "platform/EntryMetadata.hpp"

namespace riro {

// The trees of the previous snapshot, by the hexadecimal hash that names them.
using PreviousTrees = std::unordered_map<std::string, SnapshotTree>;

struct WalkedEntry {
  // What the snapshot will say: the metadata as found now; content, folder item and subtree
  // are filled in by the run.
  SnapshotNode node;
  // The namesake of the same kind in the previous snapshot, if any.
  const SnapshotNode* previous = nullptr;
  // A file, folder or link whose stamp (size, modification and change time, inode) equals
  // the previous one's: its attributes, link target and content are taken from there.
  bool unchanged = false;
  // Folders: the entries in them, sorted by name.
  std::vector<WalkedEntry> children;
  // A folder that could not be listed, or an entry whose attributes could not be read: why.
  std::optional<std::string> problem;
};

struct SourceWalkOptions {
  unsigned threads = 4;  // the folders at the top share them: a walk is mostly waiting on lookups
};

// Walks everything in `root` (whose own entry is `rootEntry`, already filled in) against the
// previous snapshot's root node `previousRoot` (null when there is none).
void walkSource(const platform::Directory& root, WalkedEntry& rootEntry, const PreviousTrees& previous,
                platform::AccountNames& names, const SourceWalkOptions& options = {});

// The node of an entry as it is now, from its metadata (no attributes, target or content yet).
SnapshotNode nodeFromMetadata(const std::string& name, const platform::EntryMetadata& metadata,
                              platform::AccountNames& names);

// Whether `now` is the entry `previous` described, unchanged.
bool sameStamp(const SnapshotNode& now, const SnapshotNode& previous);

}  // namespace riro
