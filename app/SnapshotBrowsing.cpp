/*
 * Answers browse queries on an open destination, waiting on each of the repository's asynchronous
 * calls in turn. Each query lists the roots, picks the folder's record through rootNamed, then
 * reads that root's snapshots; listEntries goes on to walk the trees of one snapshot. Problems
 * with unreadable records are gathered into the listing rather than thrown.
 */
#include "app/SnapshotBrowsing.hpp"

#include "app/FolderCatalog.hpp"
#include "core/snapshots/SnapshotSelection.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/RunBlocking.hpp"

namespace harborlift {
namespace {

using riro::platform::runBlocking;

// The record `folder` names: by its path as this machine spells it, else as given.
const riro::RootRecord& rootNamed(const std::vector<riro::RootRecord>& roots, const std::string& folder) {
  const std::string host = riro::platform::hostName();
  const std::uint32_t uid = riro::platform::userID();
  // The canonical spelling is tried first, so a relative or dotted path matches the stored one; on
  // a miss the text as given is tried, and a second miss throws to the caller.
  try {
    return riro::SnapshotSelection::root(roots, canonicalFolderPath(folder), host, uid);
  } catch (const riro::SelectionError&) {
    return riro::SnapshotSelection::root(roots, folder, host, uid);
  }
}

}  // namespace

SnapshotListing listSnapshots(OpenDestination& destination, const std::optional<std::string>& folder) {
  riro::SnapshotRepository& repository = destination.repository();
  riro::SnapshotRepository::Roots roots = runBlocking(repository.roots());
  SnapshotListing listing;
  listing.problems = std::move(roots.problems);
  // Without a folder every root is listed; with one, only its root, and a miss throws before any
  // snapshots are read.
  std::vector<riro::RootRecord> chosen = roots.records;
  if (folder) chosen = {rootNamed(roots.records, *folder)};
  for (const riro::RootRecord& root : chosen) {
    riro::SnapshotRepository::Snapshots snapshots = runBlocking(repository.snapshots(root));
    listing.problems.insert(listing.problems.end(), snapshots.problems.begin(), snapshots.problems.end());
    listing.folders.push_back({root, std::move(snapshots.snapshots)});
  }
  return listing;
}

SelectedSnapshot selectSnapshot(OpenDestination& destination, const std::string& folder,
                                const std::optional<std::string>& id, const std::optional<std::int64_t>& atNs) {
  riro::SnapshotRepository& repository = destination.repository();
  const riro::SnapshotRepository::Roots roots = runBlocking(repository.roots());
  const riro::RootRecord root = rootNamed(roots.records, folder);
  const riro::SnapshotRepository::Snapshots snapshots = runBlocking(repository.snapshots(root));
  return {root, riro::SnapshotSelection::snapshot(snapshots.snapshots, id, atNs)};
}

std::vector<ListedEntry> listEntries(OpenDestination& destination, const SelectedSnapshot& selected,
                                     const std::string& path) {
  riro::SnapshotRepository& repository = destination.repository();
  std::vector<std::string> parts = riro::SnapshotSelection::components(path);
  std::string relative;
  // Parts are rejoined with "/" and no leading slash, so the folder itself is "" and its children
  // are named "x", not "/x".
  for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
  std::vector<ListedEntry> entries;
  entries.push_back({relative, runBlocking(riro::SnapshotSelection::nodeAt(repository, selected.root,
                                                                            selected.snapshot, relative))});
  // Depth first, each folder followed by what is in it.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Files, and folders with no subtree, have nothing to expand.
    if (entries[i].node.kind != riro::platform::EntryKind::directory || !entries[i].node.subtree) continue;
    const riro::SnapshotTree tree = runBlocking(repository.readTree(selected.root, *entries[i].node.subtree));
    std::vector<ListedEntry> below;
    for (const riro::SnapshotNode& node : tree) {
      below.push_back({entries[i].path.empty() ? node.name : entries[i].path + "/" + node.name, node});
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, below.begin(), below.end());
  }
  return entries;
}

}  // namespace harborlift
