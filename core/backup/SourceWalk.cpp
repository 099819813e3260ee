/*
 * Builds the in-memory tree of a source folder from directory descriptors, in two passes that
 * share one parallel driver. walkSource lists each folder and stats each entry, reading attributes
 * and link targets at once only when the options ask. completeSource later fills those in for
 * folders not marked reused, copying them from the paired previous node when the stamp matches.
 * Both passes hand each subfolder to visitInParallel, which spreads the root's direct subfolders
 * over threads and walks everything beneath one depth-first on the same thread. digestStamps then
 * folds each folder's children into the folder's own stamps, bottom-up.
 */
#include "core/backup/SourceWalk.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "core/snapshots/StampDigest.hpp"
#include "platform/Sha256.hpp"

namespace riro {
namespace {

using platform::EntryKind;

// Fills in what the stat of an entry does not say: its attributes and link target, read
// only when it changed.
void complete(const platform::Directory& directory, WalkedEntry& entry) {
  SnapshotNode& node = entry.node;
  // An entry counts as unchanged only when it was paired and every field sameStamp checks matches,
  // and then nothing is read from disk. Content is carried over only for regular files, since only
  // for them does sameStamp require the previous content to exist.
  if (entry.previous != nullptr && sameStamp(node, *entry.previous)) {
    entry.unchanged = true;
    node.extendedAttributes = entry.previous->extendedAttributes;
    node.linkTarget = entry.previous->linkTarget;
    if (node.kind == EntryKind::regular) node.content = entry.previous->content;
    return;
  }
  try {
    // Both reads go through the folder's descriptor by name, so a symbolic link is read as itself
    // and not followed. If the attribute read throws after a link target was read, the target
    // stays set beside the problem.
    if (node.kind == EntryKind::symbolicLink) node.linkTarget = platform::readLinkAt(directory.fd(), node.name);
    node.extendedAttributes = platform::readExtendedAttributesAt(directory.fd(), node.name);
  } catch (const std::system_error& error) {
    // A problem on a folder entry also keeps list and completeSource from opening it, so nothing
    // below it is walked.
    entry.problem = std::string("its attributes cannot be read: ") + error.code().message();
  }
}

// The subfolder `child` of `directory`, opened; none when it cannot be (the child then says why).
std::optional<platform::Directory> openFolder(const platform::Directory& directory, WalkedEntry& child) {
  try {
    return directory.openChild(child.node.name);
  } catch (const std::system_error& error) {
    // The message is set on the child rather than on its parent, so the parent still keeps its
    // other entries.
    child.problem = "cannot be read: " + error.code().message();
    return std::nullopt;
  }
}

// Runs `visit(directory, folder)` on `root`, which hands the subfolders it wants visited to
// `defer`; those at the top are shared out between `threads` threads, and everything below
// one stays on its thread.
using Visit = std::function<void(const platform::Directory&, WalkedEntry&,
                                 const std::function<void(WalkedEntry&, platform::Directory&&)>& defer)>;
void visitInParallel(const platform::Directory& root, WalkedEntry& rootEntry, unsigned threads, const Visit& visit) {
  struct Deferred {
    WalkedEntry* entry;
    platform::Directory directory;
  };
  // Filled only by the root's own visit, before any helper thread starts, so it needs no lock;
  // afterwards each element is taken by exactly one worker.
  std::vector<Deferred> deferred;
  visit(root, rootEntry, [&](WalkedEntry& entry, platform::Directory&& directory) {
    deferred.push_back({&entry, std::move(directory)});
  });
  std::atomic<std::size_t> next{0};
  // A subfolder found below a top-level one is visited at once, recursively, on the thread that
  // found it.
  const std::function<void(WalkedEntry&, platform::Directory&&)> inline_ = [&](WalkedEntry& entry,
                                                                                platform::Directory&& directory) {
    visit(directory, entry, inline_);
  };
  const auto work = [&] {
    // The atomic counter hands out each index once, and a worker stops when the counter passes the
    // end. Example: with three deferred folders, indices 0, 1 and 2 go to whichever workers ask
    // first, and whoever draws 3 stops.
    for (std::size_t i = next++; i < deferred.size(); i = next++) {
      visit(deferred[i].directory, *deferred[i].entry, inline_);
    }
  };
  std::vector<std::jthread> helpers;
  // The caller works too, so there is one helper fewer than the threads asked for, and never more
  // helpers than deferred folders minus one. With threads 4 and 2 top-level subfolders there is
  // one helper; threads 0 counts as 1 and gives none. The jthreads join as the function returns.
  for (unsigned i = 1; i < std::max(threads, 1u) && i < deferred.size(); ++i) helpers.emplace_back(work);
  work();
}

// Lists `directory` into `folder`, stats every entry, and hands its subfolders to `defer`.
void list(const platform::Directory& directory, WalkedEntry& folder, platform::AccountNames& names, bool readAttributes,
          const std::function<void(WalkedEntry&, platform::Directory&&)>& defer) {
  std::vector<std::string> listed;
  try {
    listed = directory.names();
  } catch (const std::system_error& error) {
    folder.problem = "cannot be read: " + error.code().message();
    return;
  }
  folder.children.reserve(listed.size());
  for (const std::string& name : listed) {
    std::optional<platform::EntryMetadata> metadata;
    try {
      metadata = directory.metadataIfExists(name);
    } catch (const std::system_error& error) {
      // A failed stat still leaves a child, marked with a problem, so the folder reports the entry
      // instead of silently losing it; the problem also keeps it from being opened.
      WalkedEntry unreadable;
      unreadable.node.name = name;
      unreadable.node.kind = EntryKind::directory;
      unreadable.problem = "cannot be read: " + error.code().message();
      folder.children.push_back(std::move(unreadable));
      continue;
    }
    if (!metadata) continue;  // gone since it was listed
    WalkedEntry entry;
    entry.node = nodeFromMetadata(name, *metadata, names);
    if (readAttributes) complete(directory, entry);
    folder.children.push_back(std::move(entry));
  }
  // Subfolders are opened only after the children vector is complete, because defer keeps pointers
  // into it that a later push_back could move.
  for (WalkedEntry& child : folder.children) {
    if (child.node.kind != EntryKind::directory || child.problem) continue;
    if (auto opened = openFolder(directory, child)) defer(child, std::move(*opened));
  }
}

}  // namespace

void walkSource(const platform::Directory& root, WalkedEntry& rootEntry, platform::AccountNames& names,
                const SourceWalkOptions& options) {
  visitInParallel(root, rootEntry, options.threads, [&](const platform::Directory& directory, WalkedEntry& folder,
                                                        const auto& defer) {
    list(directory, folder, names, options.readAttributes, defer);
  });
}

void digestStamps(WalkedEntry& folder) {
  if (folder.problem) {
    folder.node.stamps.reset();
    return;
  }
  StampDigest digest;
  // Children are digested before they are added, so each child folder's node already carries its
  // own stamps when it joins its parent's digest.
  for (WalkedEntry& child : folder.children) {
    if (child.node.kind == EntryKind::directory) digestStamps(child);
    digest.add(child.node);
  }
  folder.node.stamps = digest.finish();
}

void completeSource(const platform::Directory& root, WalkedEntry& rootEntry, const SourceWalkOptions& options) {
  visitInParallel(root, rootEntry, options.threads, [](const platform::Directory& directory, WalkedEntry& folder,
                                                       const auto& defer) {
    // A reused folder keeps its previous node whole, and a folder that could not be listed has no
    // children to complete, so neither is visited any further.
    if (folder.reused || folder.problem) return;
    for (WalkedEntry& child : folder.children) {
      if (!child.problem) complete(directory, child);
    }
    for (WalkedEntry& child : folder.children) {
      if (child.node.kind != EntryKind::directory || child.reused || child.problem) continue;
      auto opened = openFolder(directory, child);
      if (!opened) continue;
      std::optional<platform::EntryMetadata> now;
      try {
        // Reopening by name could reach a different folder from the one the walk saw. Comparing
        // the opened descriptor's device and inode with those recorded by the walk catches a
        // folder that was renamed or replaced in between.
        now = platform::entryMetadataOf(opened->fd());
      } catch (const std::system_error& error) {
        child.problem = "cannot be read: " + error.code().message();
        continue;
      }
      if (now->device != child.node.device || now->inode != child.node.inode) {
        child.problem = "changed while it was being backed up";
        continue;
      }
      defer(child, std::move(*opened));
    }
  });
}

bool sameStamp(const SnapshotNode& now, const SnapshotNode& previous) {
  // The content clause matters only for regular files: a previous file with no stored content
  // never counts as unchanged, so complete never carries over an absent content.
  return now.kind == previous.kind && now.size == previous.size && now.modificationTimeNs == previous.modificationTimeNs &&
         now.changeTimeNs == previous.changeTimeNs && now.inode == previous.inode &&
         (now.kind != EntryKind::regular || previous.content.has_value());
}

SnapshotNode nodeFromMetadata(const std::string& name, const platform::EntryMetadata& metadata,
                              platform::AccountNames& names) {
  SnapshotNode node;
  node.name = name;
  node.kind = metadata.kind;
  node.permissions = metadata.permissions;
  node.uid = metadata.uid;
  node.gid = metadata.gid;
  node.user = names.userName(metadata.uid);
  node.group = names.groupName(metadata.gid);
  node.modificationTimeNs = metadata.modificationTimeNs;
  node.changeTimeNs = metadata.changeTimeNs;
  node.device = metadata.device;
  node.inode = metadata.inode;
  node.linkCount = metadata.linkCount;
  // Only regular files keep their size, so every other kind gets size 0.
  node.size = metadata.kind == EntryKind::regular ? metadata.size : 0;
  node.specialDevice = metadata.specialDevice;
  return node;
}

}  // namespace riro
