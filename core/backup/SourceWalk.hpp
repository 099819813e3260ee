// The tree walk of a backup: one catalogued folder as it is now, read through directory
// descriptors (no symbolic link is ever followed). The walk itself only lists and stats; once
// each entry is set beside its namesake in the previous snapshot (ParentTrees), what has not
// changed is neither read nor copied again.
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
  // A folder whose stamps digest (node.stamps, set by digestStamps) is its previous one's and
  // whose destination folders are as that snapshot left them: its previous node stands whole,
  // and nothing below it is paired, read or copied.
  bool reused = false;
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
  // Whether the walk reads attributes and link targets itself: when there is no previous
  // snapshot to take unchanged ones from. Otherwise completeSource does, once entries are paired.
  bool readAttributes = true;
};

// Walks everything in `root` (whose own entry is `rootEntry`, already filled in).
void walkSource(const platform::Directory& root, WalkedEntry& rootEntry, platform::AccountNames& names,
                const SourceWalkOptions& options = {});

// Sets the stamps digest of every folder below `folder`, and its own: none for a folder that
// could not be listed, so that it never looks unchanged.
void digestStamps(WalkedEntry& folder);

// For a walk made without attributes, after pairing: fills in the attributes and link target
// of every entry in a folder that is not reused, from its namesake when its stamp is unchanged,
// else from the file system (folders are opened again from `root`, and one that is no longer
// the folder walked fails as changed).
void completeSource(const platform::Directory& root, WalkedEntry& rootEntry, const SourceWalkOptions& options = {});

// The node of an entry as it is now, from its metadata (no attributes, target or content yet).
SnapshotNode nodeFromMetadata(const std::string& name, const platform::EntryMetadata& metadata,
                              platform::AccountNames& names);

// Whether `now` is the entry `previous` described, unchanged.
bool sameStamp(const SnapshotNode& now, const SnapshotNode& previous);

}  // namespace riro
