#include "core/backup/BackupRun.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "core/backup/BackupPruning.hpp"
#include "core/backup/ErrorDescription.hpp"
#include "core/backup/FailureScope.hpp"
#include "core/backup/FileReader.hpp"
#include "core/backup/ParallelWork.hpp"
#include "core/backup/ParentTrees.hpp"
#include "core/backup/SnapshotWriter.hpp"
#include "core/backup/SourceWalk.hpp"
#include "core/backup/UploadJournal.hpp"
#include "core/providers/StorageError.hpp"
#include "core/reports/RestoreAccessReportFormatting.hpp"
#include "core/snapshots/SnapshotCodec.hpp"
#include "core/transfers/RetryPolicy.hpp"
#include "platform/Directory.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/Uuid.hpp"

// GCC 12 takes some of Asio's coroutine frames, allocated and freed by the frame's own
// operators, for a mismatched new and delete once it has inlined them; a false report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace riro::BackupRun {
namespace {

using platform::EntryKind;

// Consecutive files that fail with the destination's own kind of failure before it is taken
// as gone.
constexpr int kGoneAfterDestinationFailures = 3;

// Destination folders listed at once: each listing is a round trip to the destination.
constexpr std::size_t kParallelListings = 32;

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "root" : name;
}

// The metadata the reader checks the opened file against.
platform::EntryMetadata walkedMetadata(const SnapshotNode& node) {
  platform::EntryMetadata metadata;
  metadata.kind = node.kind;
  metadata.size = node.size;
  metadata.modificationTimeNs = node.modificationTimeNs;
  metadata.changeTimeNs = node.changeTimeNs;
  metadata.device = node.device;
  metadata.inode = node.inode;
  return metadata;
}

// One file to store.
struct Upload {
  WalkedEntry* entry;
  std::string path;      // local, for messages
  std::string relative;  // beneath the catalogued folder
  std::string parentID;
  std::string name;
  std::optional<std::string> existingID;
};

// A hard-linked file seen again: it takes the content its first name gets.
struct Follower {
  WalkedEntry* entry;
  WalkedEntry* leader;
};

class Run {
 public:
  Run(SnapshotRepository& repository, BackupSettings settings)
      : repository_(repository), storage_(repository.storage()), tokens_(repository.tokens()),
        settings_(std::move(settings)) {}

  asio::awaitable<BackupOutcome> run(const std::vector<std::string>& folders) {
    const Date startedAt = settings_.clock();
    SnapshotRepository::Roots roots = co_await repository_.roots();
    for (const std::string& problem : roots.problems) notes_.push_back(problem);
    roots_ = std::move(roots.records);

    std::int64_t backedUpFolders = 0;
    for (const std::string& folder : folders) {
      if (co_await backUp(folder, startedAt)) ++backedUpFolders;
    }

    std::string notes;
    for (const std::string& note : notes_) notes += (notes.empty() ? "" : " ") + note;
    notes = RestoreAccessReportFormatting::appendToNotes(notes, backedUpFolders, skippedFolders_);
    std::vector<std::string> failedFiles;
    for (const BackupFailure& failure : failures_) failedFiles.push_back(failure.path);
    const auto failedCount = static_cast<std::int64_t>(failedFiles.size()) - skippedFolders_;
    BackupOutcome outcome{
        BackupReport(platform::makeUuid(), settings_.clock(), failures_.empty(), uploaded_, unchanged_, failedCount,
                     std::move(failedFiles), folders, notes.empty() ? std::nullopt : std::optional(notes),
                     /*viewed=*/false, ReportKind::backup, std::nullopt, std::nullopt),
        failures_, bytesUploaded_, snapshots_};
    co_return outcome;
  }

 private:
  // Backs up one catalogued folder; false when it could not be read at all.
  asio::awaitable<bool> backUp(const std::string& folder, Date startedAt) {
    if (settings_.refusal) {
      if (auto why = settings_.refusal(folder)) {
        failures_.push_back({folder, std::move(*why)});
        co_return true;
      }
    }
    std::optional<platform::Directory> directory;
    platform::EntryMetadata rootMetadata;
    try {
      directory.emplace(platform::Directory::open(folder));
      rootMetadata = platform::entryMetadataOf(directory->fd());
    } catch (const std::system_error& error) {
      failures_.push_back({folder, "cannot be read: " + error.code().message()});
      ++skippedFolders_;
      co_return false;
    }

    std::optional<RootRecord> root;
    std::optional<Snapshot> parent;
    try {
      root = co_await rootFor(folder);
      parent = co_await repository_.newest(*root, notes_);
    } catch (...) {
      failures_.push_back({folder, "cannot be backed up to the destination: " + describeError(std::current_exception())});
      co_return true;
    }

    WalkedEntry walked;
    platform::AccountNames& names = names_;
    walked.node = nodeFromMetadata(baseName(folder), rootMetadata, names);
    try {
      walked.node.extendedAttributes = platform::readExtendedAttributesAt(directory->fd(), ".");
    } catch (const std::system_error&) {
    }
    walked.node.folderItem = repository_.folderItem(*root);
    // With a previous snapshot, attributes are read only for what changed, once that is known.
    const SourceWalkOptions walkOptions{settings_.walkThreads, /*readAttributes=*/!parent};
    walkSource(*directory, walked, names, walkOptions);
    if (walked.problem) {
      failures_.push_back({folder, *walked.problem});
      ++skippedFolders_;
      co_return false;
    }
    // An empty folder on another device than last time is a mount point whose disk is away:
    // backing it up would tell the destination everything was deleted.
    if (walked.children.empty() && parent && parent->fileCount > 0 && parent->root.device != rootMetadata.device) {
      failures_.push_back({folder, "is empty and on another disk than at its last backup (is its disk mounted?)"});
      co_return true;
    }
    ParentTrees previous(repository_, *root);
    if (parent) {
      digestStamps(walked);
      try {
        co_await previous.pair(*parent, walked, notes_);
      } catch (...) {
        failures_.push_back({folder, "cannot be backed up to the destination: " + describeError(std::current_exception())});
        co_return true;
      }
      completeSource(*directory, walked, walkOptions);
    }

    root_ = &*root;
    directory_ = &*directory;
    uploads_.clear();
    followers_.clear();
    leaders_.clear();
    replaced_.clear();
    bool created = false;
    try {
      // Its top-level folder may have been removed from the destination: made again.
      if (!co_await storage_.validate(walked.node.folderItem, tokens_)) {
        walked.node.folderItem = co_await storage_.createFolder(root->folderName, std::nullopt, tokens_);
        created = true;
      }
    } catch (...) {
      failures_.push_back({folder, "cannot be backed up to the destination: " + describeError(std::current_exception())});
      co_return true;
    }
    if (walked.reused && created) {
      failures_.push_back({folder, "its folder went from the destination during the backup; the next backup copies it again"});
      co_return true;
    }
    noteHardLinks(walked);
    previousTrees_ = &previous.trees();
    if (walked.reused) {
      countReused(walked);
    } else {
      co_await mirrorTree(walked, folder, created);
    }
    // The largest first: a long copy then overlaps the many short ones instead of trailing them.
    std::stable_sort(uploads_.begin(), uploads_.end(),
                     [](const Upload& a, const Upload& b) { return a.entry->node.size > b.entry->node.size; });
    progress_.filesTotal += static_cast<std::int64_t>(uploads_.size());
    for (const Upload& upload : uploads_) progress_.bytesTotal += upload.entry->node.size;
    report();
    std::function<asio::awaitable<void>(std::size_t)> storeOne = [this](std::size_t i) { return store(uploads_[i]); };
    co_await forEachInParallel(uploads_.size(), settings_.parallelUploads, std::move(storeOne));
    for (const Follower& follower : followers_) {
      // A leader below a reused folder was not read: the follower, unchanged too, kept its content.
      if (follower.leader->node.content) follower.entry->node.content = follower.leader->node.content;
    }

    try {
      Snapshot snapshot;
      snapshot.timeNs = static_cast<std::int64_t>(startedAt.unixSeconds() * 1e9);
      snapshot.id = SnapshotRepository::newSnapshotID(snapshot.timeNs);
      snapshot.host = settings_.host;
      snapshot.user = settings_.user;
      snapshot.uid = settings_.uid;
      snapshot.source = folder;
      snapshot.rootID = root->id;
      if (parent) snapshot.parent = parent->id;
      SnapshotWriter writer(repository_, *root, previous.trees(), previous.folders());
      const Snapshot written = co_await writer.write(walked, std::move(snapshot));
      snapshots_.push_back(written.id);
      if (settings_.journal != nullptr) settings_.journal->forget(root->id);
    } catch (...) {
      failures_.push_back({folder, "its snapshot could not be written: " + describeError(std::current_exception())});
    }
    co_await pruneRevisions(storage_, tokens_, replaced_, settings_.keepRevisions);
    co_return true;
  }

  // The record of `folder` on the destination: its own, or a new one.
  asio::awaitable<RootRecord> rootFor(const std::string& folder) {
    for (const RootRecord& record : roots_) {
      if (record.source == folder && record.host == settings_.host && record.uid == settings_.uid) co_return record;
    }
    std::optional<std::string> adopt;
    if (settings_.legacyFolderName) {
      if (auto legacy = settings_.legacyFolderName(folder)) {
        const bool claimed = std::any_of(roots_.begin(), roots_.end(),
                                         [&](const RootRecord& r) { return r.folderName == *legacy; });
        if (!claimed && SnapshotCodec::isEntryName(*legacy) &&
            co_await storage_.searchFolder(*legacy, std::nullopt, tokens_)) {
          adopt = std::move(legacy);
        }
      }
    }
    RootRecord owner;
    owner.source = folder;
    owner.host = settings_.host;
    owner.user = settings_.user;
    owner.uid = settings_.uid;
    owner.createdNs = static_cast<std::int64_t>(settings_.clock().unixSeconds() * 1e9);
    RootRecord created = co_await repository_.createRoot(std::move(owner), std::move(adopt));
    roots_.push_back(created);
    co_return created;
  }

  // A folder whose destination folder is to be brought in line with it.
  struct FolderToMirror {
    WalkedEntry* folder;
    std::string folderID;
    std::string path;      // local, for messages
    std::string relative;  // beneath the catalogued folder
    bool destinationEmpty;
  };

  // Brings the destination in line with the walked tree `top` (the catalogued folder `path`)
  // and queues the files to store: a level of folders at a time, many at once, since each
  // listing is a round trip to the destination.
  asio::awaitable<void> mirrorTree(WalkedEntry& top, const std::string& path, bool destinationEmpty) {
    std::vector<FolderToMirror> level{{&top, top.node.folderItem, path, "", destinationEmpty}};
    while (!level.empty()) {
      std::vector<FolderToMirror> next;
      std::function<asio::awaitable<void>(std::size_t)> mirrorOne = [&](std::size_t i) -> asio::awaitable<void> {
        try {
          co_await mirror(level[i], next);
        } catch (...) {
          failSubtree(*level[i].folder, level[i].path, describeError(std::current_exception()));
        }
      };
      co_await forEachInParallel(level.size(), kParallelListings, std::move(mirrorOne));
      level = std::move(next);
    }
  }

  // Brings one destination folder in line with its walked folder, queues its files to store,
  // and adds its subfolders to `next`.
  asio::awaitable<void> mirror(const FolderToMirror& task, std::vector<FolderToMirror>& next) {
    WalkedEntry& folder = *task.folder;
    const std::string& folderID = task.folderID;
    const std::string& path = task.path;
    const std::string& relative = task.relative;
    const bool destinationEmpty = task.destinationEmpty;
    // Read before the listing, so that a change made meanwhile shows in the next run's.
    std::optional<std::string> version;
    if (!destinationEmpty) {
      try {
        version = co_await storage_.folderVersion(folderID, tokens_);
      } catch (...) {
        // Listed below, which says what is wrong if anything is.
      }
      if (version && folder.previous != nullptr && folder.previous->folderItem == folderID &&
          folder.previous->folderVersion == *version && asBefore(folder)) {
        keepAsBefore(task, next);
        folder.node.folderVersion = *version;
        co_return;
      }
    }
    bool changed = false;  // anything retired, made or queued to store here
    std::vector<ProviderItem> listing;
    if (!destinationEmpty) {
      try {
        listing = co_await storage_.listChildren(folderID, tokens_);
      } catch (...) {
        failSubtree(folder, path, "its folder cannot be read on the destination: " + describeError(std::current_exception()));
        co_return;
      }
    }
    std::unordered_map<std::string, const ProviderItem*> items;
    for (const ProviderItem& item : listing) items.emplace(item.id, &item);
    const auto present = [&](const std::string& id, bool isFolder) -> const ProviderItem* {
      const auto found = items.find(id);
      return found != items.end() && found->second->isFolder == isFolder ? found->second : nullptr;
    };

    // What each entry keeps of the destination's items; the rest is retired. A file keeps the
    // copy its previous snapshot names, else one stored since by a run that wrote no snapshot.
    std::unordered_set<std::string> claimed;
    std::unordered_map<const WalkedEntry*, ContentReference> journaled;
    for (WalkedEntry& child : folder.children) {
      const SnapshotNode* before = child.previous;
      if (child.node.kind == EntryKind::directory && before != nullptr && present(before->folderItem, true)) {
        claimed.insert(before->folderItem);
      } else if (child.node.kind == EntryKind::regular && !isFollower(child)) {
        if (before != nullptr && before->content && present(before->content->item, false)) {
          claimed.insert(before->content->item);
        } else if (settings_.journal != nullptr) {
          const auto stored = settings_.journal->find(root_->id, joinSnapshotPath(relative, child.node.name), child.node);
          if (stored && present(stored->item, false)) {
            claimed.insert(stored->item);
            journaled.emplace(&child, *stored);
          }
        }
      }
    }
    for (const ProviderItem& item : listing) {
      if (claimed.contains(item.id)) continue;
      changed = true;
      try {
        co_await storage_.retire(item.id, tokens_);
      } catch (...) {
        notes_.push_back("An old copy on the destination could not be put aside: " + describeError(std::current_exception()));
        claimed.insert(item.id);  // still there: its name stays taken
      }
    }

    std::vector<std::string> taken;
    for (const ProviderItem& item : listing) {
      if (claimed.contains(item.id)) taken.push_back(folded(item.name));
    }
    const auto freeName = [&](const std::string& name) {
      std::string candidate = name;
      for (int n = 2; std::find(taken.begin(), taken.end(), folded(candidate)) != taken.end(); ++n) {
        candidate = name + " (" + std::to_string(n) + ")";
      }
      taken.push_back(folded(candidate));
      return candidate;
    };

    for (WalkedEntry& child : folder.children) {
      const std::string childPath = path + "/" + child.node.name;
      const std::string childRelative = joinSnapshotPath(relative, child.node.name);
      const SnapshotNode* before = child.previous;
      if (child.problem && child.node.kind == EntryKind::directory) {
        failures_.push_back({childPath, *child.problem});
        ++skippedFolders_;
        continue;
      }
      if (child.problem) failures_.push_back({childPath, *child.problem});
      if (child.node.kind == EntryKind::directory) {
        bool created = false;
        if (before != nullptr && claimed.contains(before->folderItem)) {
          child.node.folderItem = before->folderItem;
        } else {
          changed = true;
          try {
            std::string name = freeName(child.node.name);
            child.node.folderItem = co_await storage_.createFolder(std::move(name), folderID, tokens_);
            created = true;
          } catch (...) {
            failSubtree(child, childPath, "its folder cannot be made on the destination: " +
                                              describeError(std::current_exception()));
            continue;
          }
        }
        if (child.reused && created) {
          failSubtree(child, childPath, "its folder went from the destination during the backup");
        } else if (child.reused) {
          countReused(child);
        } else {
          next.push_back({&child, child.node.folderItem, childPath, childRelative, created});
        }
      } else if (child.node.kind == EntryKind::regular) {
        if (isFollower(child)) {
          ++unchanged_;  // stored with its first name
          continue;
        }
        const ProviderItem* item =
            before != nullptr && before->content && claimed.contains(before->content->item) ? items.at(before->content->item)
                                                                                             : nullptr;
        if (child.unchanged && item != nullptr && item->size == child.node.size) {
          ++unchanged_;
          continue;
        }
        if (const auto stored = journaled.find(&child); stored != journaled.end()) {
          item = items.at(stored->second.item);
          bool holds = false;
          if (item->size == child.node.size) holds = co_await holdsRevision(stored->second);
          if (holds) {
            child.node.content = stored->second;
            ++unchanged_;
            continue;
          }
        }
        changed = true;
        child.node.content.reset();  // stored anew below; on failure the previous content stands
        uploads_.push_back({&child, childPath, childRelative, folderID,
                            item != nullptr ? item->name : freeName(child.node.name),
                            item != nullptr ? std::optional<std::string>(item->id) : std::nullopt});
      }
    }
    // The items there are now exactly the ones the tree names: a later run that finds the
    // same version need not list them.
    const bool anyProblem = std::any_of(folder.children.begin(), folder.children.end(),
                                        [](const WalkedEntry& child) { return child.problem.has_value(); });
    if (version && !changed && !anyProblem) folder.node.folderVersion = *version;
  }

  // Whether the destination folder of `folder` needs nothing done: every entry is the one its
  // previous snapshot names, unchanged, and none has gone since, so the items there are the
  // ones that snapshot names.
  bool asBefore(const WalkedEntry& folder) const {
    const SnapshotTree* before = nullptr;
    if (folder.previous != nullptr && folder.previous->subtree) {
      const auto found = previousTrees_->find(platform::toHex(*folder.previous->subtree));
      if (found != previousTrees_->end()) before = &found->second;
    }
    if (before == nullptr || before->size() != folder.children.size()) return false;
    return std::all_of(folder.children.begin(), folder.children.end(), [](const WalkedEntry& child) {
      const SnapshotNode* was = child.previous;
      if (was == nullptr || child.problem) return false;
      if (child.node.kind == EntryKind::directory) return !was->folderItem.empty();
      if (child.node.kind == EntryKind::regular) return child.unchanged && !child.node.isHardLinked() && was->content;
      return true;
    });
  }

  // The entries of a folder that is as before (asBefore) keep their items.
  void keepAsBefore(const FolderToMirror& task, std::vector<FolderToMirror>& next) {
    for (WalkedEntry& child : task.folder->children) {
      if (child.node.kind == EntryKind::regular) {
        ++unchanged_;  // its content came with its unchanged stamp
      } else if (child.node.kind == EntryKind::directory) {
        child.node.folderItem = child.previous->folderItem;
        if (child.reused) {
          countReused(child);
        } else {
          next.push_back({&child, child.node.folderItem, task.path + "/" + child.node.name,
                          joinSnapshotPath(task.relative, child.node.name), false});
        }
      }
    }
  }

  // A reused folder's files are all unchanged, and their copies where the snapshot says.
  void countReused(const WalkedEntry& folder) {
    for (const WalkedEntry& child : folder.children) {
      if (child.node.kind == EntryKind::regular) ++unchanged_;
      if (child.node.kind == EntryKind::directory) countReused(child);
    }
  }

  // Whether the destination still holds `content` as the current content of its item.
  asio::awaitable<bool> holdsRevision(const ContentReference& content) {
    std::string current;
    try {
      current = co_await storage_.currentRevision(content.item, tokens_);
    } catch (...) {
      // Gone, or unreadable: not to be relied on.
    }
    co_return current == content.revision;
  }

  // A hard-linked file is stored under the first of its names in the tree's order (its
  // leader), so the same name leads on every run; the others take its content.
  void noteHardLinks(WalkedEntry& folder) {
    for (WalkedEntry& entry : folder.children) {
      if (entry.node.kind == EntryKind::directory) noteHardLinks(entry);
      if (entry.node.kind != EntryKind::regular || entry.node.linkCount < 2) continue;
      const auto [leader, first] = leaders_.emplace(std::make_pair(entry.node.device, entry.node.inode), &entry);
      if (!first) followers_.push_back({&entry, leader->second});
    }
  }

  bool isFollower(const WalkedEntry& entry) const {
    if (entry.node.kind != EntryKind::regular || entry.node.linkCount < 2) return false;
    const auto leader = leaders_.find({entry.node.device, entry.node.inode});
    return leader != leaders_.end() && leader->second != &entry;
  }

  // The folder fails for `reason`; what the previous snapshot had of it stands.
  void failSubtree(WalkedEntry& folder, const std::string& path, const std::string& reason) {
    folder.problem = reason;
    failures_.push_back({path, reason});
  }

  std::string folded(const std::string& name) const {
    return repository_.identity().caseInsensitive ? platform::foldCase(name) : name;
  }

  asio::awaitable<void> store(const Upload& upload) {
    SnapshotNode& node = upload.entry->node;
    const auto keepPrevious = [&] {
      if (upload.entry->previous != nullptr && upload.entry->previous->content && upload.existingID) {
        node.content = upload.entry->previous->content;
      }
    };
    if (destinationGone_) {
      failures_.push_back({upload.path, "not copied: the destination stopped answering"});
      keepPrevious();
      co_return;
    }
    progress_.currentFile = upload.path;
    report();
    auto counted = std::make_shared<std::int64_t>(0);  // bytes of this file in progress_.bytesDone so far
    std::optional<std::string> existing = upload.existingID;
    std::exception_ptr failure;
    for (std::int64_t attempt = 0; attempt < settings_.maxAttempts; ++attempt) {
      failure = nullptr;
      try {
        if (settings_.beforeRead) settings_.beforeRead(upload.relative);
        auto reader = std::make_shared<FileReader>(*directory_, upload.relative, walkedMetadata(node));
        // Arguments as named values: GCC 12 destroys some temporaries of a co_await expression twice.
        std::shared_ptr<ContentSource> source = reader;
        std::optional<std::string> parentID = upload.parentID;
        std::string name = upload.name;
        StorageProvider::UploadProgress progress = liveProgress(node.size, counted, co_await asio::this_coro::executor);
        const StoredRevision stored = co_await storage_.uploadContent(std::move(source), std::move(parentID),
                                                                      std::move(name), existing, tokens_,
                                                                      std::move(progress));
        node.content = ContentReference{stored.fileID, stored.revisionID, reader->sha256()};
        break;
      } catch (...) {
        failure = std::current_exception();
      }
      if (existing && isStorageError(failure, StorageError::Kind::notFound)) {
        existing.reset();  // its copy went from the destination meanwhile: store it anew
        continue;
      }
      if (failureScope(failure) != FailureScope::destination || attempt + 1 == settings_.maxAttempts) break;
      co_await RetryPolicy::sleep(attempt, settings_.retryBaseDelaySeconds, settings_.retryMaxDelaySeconds);
    }
    ++progress_.filesDone;
    progress_.bytesDone += node.size - *counted;
    if (failure) {
      consecutiveDestinationFailures_ =
          failureScope(failure) == FailureScope::destination ? consecutiveDestinationFailures_ + 1 : 0;
      if (consecutiveDestinationFailures_ >= kGoneAfterDestinationFailures) destinationGone_ = true;
      failures_.push_back({upload.path, describeError(failure)});
      keepPrevious();
      report();
      co_return;
    }
    consecutiveDestinationFailures_ = 0;
    if (upload.existingID && existing) replaced_.push_back(node.content->item);
    if (settings_.journal != nullptr) settings_.journal->record(root_->id, upload.relative, node);
    ++uploaded_;
    bytesUploaded_ += node.size;
    report();
  }

  // For a large file, a progress that moves the run's byte count as it is copied; a retry
  // starts it again from nothing. Small files count when they are done.
  StorageProvider::UploadProgress liveProgress(std::int64_t size, const std::shared_ptr<std::int64_t>& counted,
                                               const asio::any_io_executor& executor) {
    static constexpr std::int64_t kLiveFromBytes = 16 << 20;
    if (!settings_.progress || size < kLiveFromBytes) return {};
    // Called on the back end's threads; the count lives on this run's.
    return [this, executor, counted, size](double fraction) {
      asio::post(executor, [this, counted, bytes = static_cast<std::int64_t>(fraction * static_cast<double>(size))] {
        progress_.bytesDone += bytes - *counted;
        *counted = bytes;
        report();
      });
    };
  }

  void report() {
    if (settings_.progress) settings_.progress(progress_);
  }

  SnapshotRepository& repository_;
  VersionedStorage& storage_;
  TokenProvider& tokens_;
  BackupSettings settings_;
  platform::AccountNames names_;
  std::vector<RootRecord> roots_;

  // The folder being backed up. All on the awaiting coroutine's executor: uploads interleave
  // only at co_await.
  const RootRecord* root_ = nullptr;
  const platform::Directory* directory_ = nullptr;
  const PreviousTrees* previousTrees_ = nullptr;
  std::vector<Upload> uploads_;
  std::vector<Follower> followers_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, WalkedEntry*> leaders_;
  std::vector<std::string> replaced_;

  BackupProgress progress_;
  std::vector<BackupFailure> failures_;
  std::vector<std::string> notes_;
  std::vector<std::string> snapshots_;
  std::int64_t uploaded_ = 0;
  std::int64_t unchanged_ = 0;
  std::int64_t bytesUploaded_ = 0;
  std::int64_t skippedFolders_ = 0;
  int consecutiveDestinationFailures_ = 0;
  bool destinationGone_ = false;
};

}  // namespace

asio::awaitable<BackupOutcome> run(std::vector<std::string> folders, SnapshotRepository& repository,
                                   BackupSettings settings) {
  auto backup = std::make_unique<Run>(repository, std::move(settings));
  BackupOutcome outcome = co_await backup->run(folders);
  co_return outcome;
}

BackupReport failedToStart(const std::vector<std::string>& folders, const std::string& reason, Date now) {
  return BackupReport(platform::makeUuid(), now, /*success=*/false, /*uploadedFileCount=*/0,
                      /*unchangedFileCount=*/0, /*failedFileCount=*/0, {}, folders, reason, /*viewed=*/false,
                      ReportKind::backup, std::nullopt, std::nullopt);
}

}  // namespace riro::BackupRun
