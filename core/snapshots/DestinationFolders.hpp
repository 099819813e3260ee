// Every destination folder of one snapshot, with the version it had when its items were last
// found to be exactly those the snapshot names: what an unchanged backup checks on the
// destination without reading the snapshot's trees.
#pragma once

#include <string>
#include <vector>

namespace riro {

struct DestinationFolder {
  std::string path;     // below the catalogued folder, "" for the folder itself
  std::string item;     // the back end's folder identifier
  std::string version;  // VersionedStorage::folderVersion; empty when not known
  friend bool operator==(const DestinationFolder&, const DestinationFolder&) = default;
};

// Sorted by path bytes. When a folder is listed, so is every folder below it in the snapshot.
using DestinationFolders = std::vector<DestinationFolder>;

// The folder listed at `path`; null when it is not listed.
const DestinationFolder* findFolder(const DestinationFolders& folders, const std::string& path);

// The folders listed at and below `path` (every one for ""), in path order.
DestinationFolders foldersAtOrBelow(const DestinationFolders& folders, const std::string& path);

}  // namespace riro
