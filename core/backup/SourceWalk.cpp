#include "core/backup/SourceWalk.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/Sha256.hpp"

namespace riro {
namespace {

using platform::EntryKind;

const SnapshotTree* treeOf(const SnapshotNode* folder, const PreviousTrees& previous) {
  if (folder == nullptr || folder->kind != EntryKind::directory || !folder->subtree) return nullptr;
  const auto found = previous.find(platform::toHex(*folder->subtree));
  return found == previous.end() ? nullptr : &found->second;
}

const SnapshotNode* namesake(const SnapshotTree* tree, const std::string& name, EntryKind kind) {
  if (tree == nullptr) return nullptr;
  const auto found = std::lower_bound(tree->begin(), tree->end(), name,
                                      [](const SnapshotNode& node, const std::string& n) { return node.name < n; });
  if (found == tree->end() || found->name != name || found->kind != kind) return nullptr;
  return &*found;
}

// Fills in what the stat of an entry does not say: its attributes and link target, read
// only when it changed.
void complete(const platform::Directory& directory, WalkedEntry& entry) {
  SnapshotNode& node = entry.node;
  if (entry.previous != nullptr && sameStamp(node, *entry.previous)) {
    entry.unchanged = true;
    node.extendedAttributes = entry.previous->extendedAttributes;
    node.linkTarget = entry.previous->linkTarget;
    if (node.kind == EntryKind::regular) node.content = entry.previous->content;
    return;
  }
  try {
    if (node.kind == EntryKind::symbolicLink) node.linkTarget = platform::readLinkAt(directory.fd(), node.name);
    node.extendedAttributes = platform::readExtendedAttributesAt(directory.fd(), node.name);
  } catch (const std::system_error& error) {
    entry.problem = std::string("its attributes cannot be read: ") + error.code().message();
  }
}

class Walk {
 public:
  Walk(const PreviousTrees& previous, platform::AccountNames& names) : previous_(previous), names_(names) {}

  // Lists the folder `directory` into `folder`; subfolders are entered unless `defer` takes
  // them (to walk on another thread).
  void list(const platform::Directory& directory, WalkedEntry& folder,
            const std::function<bool(WalkedEntry&, platform::Directory&&)>& defer = {}) {
    std::vector<std::string> names;
    try {
      names = directory.names();
    } catch (const std::system_error& error) {
      folder.problem = "cannot be read: " + error.code().message();
      return;
    }
    const SnapshotTree* before = treeOf(folder.previous, previous_);
    folder.children.reserve(names.size());
    for (const std::string& name : names) {
      std::optional<platform::EntryMetadata> metadata;
      try {
        metadata = directory.metadataIfExists(name);
      } catch (const std::system_error& error) {
        WalkedEntry unreadable;
        unreadable.node.name = name;
        unreadable.node.kind = EntryKind::directory;
        unreadable.previous = namesake(before, name, EntryKind::directory);
        unreadable.problem = "cannot be read: " + error.code().message();
        folder.children.push_back(std::move(unreadable));
        continue;
      }
      if (!metadata) continue;  // gone since it was listed
      WalkedEntry entry;
      entry.node = nodeFromMetadata(name, *metadata, names_);
      entry.previous = namesake(before, name, entry.node.kind);
      complete(directory, entry);
      folder.children.push_back(std::move(entry));
    }
    for (WalkedEntry& child : folder.children) {
      if (child.node.kind != EntryKind::directory || child.problem) continue;
      platform::Directory opened = [&]() -> platform::Directory {
        try {
          return directory.openChild(child.node.name);
        } catch (const std::system_error& error) {
          child.problem = "cannot be read: " + error.code().message();
          return directory.duplicate();
        }
      }();
      if (child.problem) continue;
      if (defer && defer(child, std::move(opened))) continue;
      list(opened, child);
    }
  }

 private:
  const PreviousTrees& previous_;
  platform::AccountNames& names_;
};

}  // namespace

bool sameStamp(const SnapshotNode& now, const SnapshotNode& previous) {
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
  node.size = metadata.kind == EntryKind::regular ? metadata.size : 0;
  node.specialDevice = metadata.specialDevice;
  return node;
}

void walkSource(const platform::Directory& root, WalkedEntry& rootEntry, const PreviousTrees& previous,
                platform::AccountNames& names, const SourceWalkOptions& options) {
  Walk walk(previous, names);
  // The folders at the top are handed out to threads; everything below one stays on its thread.
  struct Deferred {
    WalkedEntry* entry;
    platform::Directory directory;
  };
  std::vector<Deferred> deferred;
  walk.list(root, rootEntry, [&](WalkedEntry& entry, platform::Directory&& directory) {
    deferred.push_back({&entry, std::move(directory)});
    return true;
  });
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < deferred.size(); i = next++) walk.list(deferred[i].directory, *deferred[i].entry);
  };
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < std::max(options.threads, 1u) && i < deferred.size(); ++i) helpers.emplace_back(work);
  work();
}

}  // namespace riro
