#include "core/snapshots/DestinationFolders.hpp"

#include <algorithm>

namespace riro {
namespace {

DestinationFolders::const_iterator firstFrom(const DestinationFolders& folders, const std::string& path) {
  return std::lower_bound(folders.begin(), folders.end(), path,
                          [](const DestinationFolder& folder, const std::string& p) { return folder.path < p; });
}

}  // namespace

const DestinationFolder* findFolder(const DestinationFolders& folders, const std::string& path) {
  const auto found = firstFrom(folders, path);
  return found != folders.end() && found->path == path ? &*found : nullptr;
}

DestinationFolders foldersAtOrBelow(const DestinationFolders& folders, const std::string& path) {
  if (path.empty()) return folders;
  DestinationFolders found;
  if (const DestinationFolder* self = findFolder(folders, path)) found.push_back(*self);
  // Below it: the paths from "path/" up to, not including, "path0" ('0' follows '/'); names
  // such as "path!" sort between the folder and its contents.
  found.insert(found.end(), firstFrom(folders, path + "/"), firstFrom(folders, path + "0"));
  return found;
}

}  // namespace riro
