/*
 * Walks a snapshot from its root, or from the selected paths, and sends each node by kind to
 * folder, file, link or special handling. Every entry is made in a held parent directory
 * descriptor, under a random temporary name, then renamed into place. A failure on one entry is
 * caught and appended to failures_, so the walk goes on; restored_ and kept_ count what was placed
 * and what was left alone. A folder's own metadata is applied only after its contents, and the
 * first restored name of a hard-linked file is recorded in links_ for its later names.
 */
#include "core/restore/RestoreRun.hpp"

#include <cstdio>
#include <system_error>

#include "core/backup/ErrorDescription.hpp"
#include "core/providers/StorageError.hpp"
#include "core/restore/FileWriter.hpp"
#include "core/restore/HardLinkIndex.hpp"
#include "core/restore/MetadataApplier.hpp"
#include "core/snapshots/SnapshotCodec.hpp"
#include "core/snapshots/SnapshotSelection.hpp"
#include "platform/Directory.hpp"
#include "platform/SecureRandom.hpp"
#include "platform/Uuid.hpp"

namespace riro::RestoreRun {
namespace {

namespace fs = std::filesystem;
using platform::Directory;
using platform::EntryKind;

// A name of fixed length, whatever the length of the name it stands in for.
std::string temporaryName() {
  char name[32];
  // The prefix plus 16 hex digits is 28 characters, which always fits the 32-byte buffer with its
  // terminator.
  std::snprintf(name, sizeof name, ".harborlift-%016llx", static_cast<unsigned long long>(platform::SecureRandom::uint64()));
  return name;
}

// Marks an error as "something already has this name", as opposed to a real failure.
bool isAlreadyThere(const std::system_error& error) { return error.code() == std::errc::file_exists; }

class Restore {
 public:
  Restore(SnapshotRepository& repository, RootRecord root, RestoreSettings settings, Directory target,
          fs::path targetPath)
      : repository_(repository), root_(std::move(root)), settings_(std::move(settings)), target_(std::move(target)),
        targetPath_(std::move(targetPath)), applier_(settings_.restoreOwners) {}

  // Everything in the folder `node`, restored into `directory` (at `relative` below the
  // target).
  asio::awaitable<void> folderContents(const Directory& directory, const SnapshotNode& node, const std::string& relative) {
    // A folder node without a subtree is restored empty.
    if (!node.subtree) co_return;
    SnapshotTree tree;
    try {
      tree = co_await repository_.readTree(root_, *node.subtree);
    } catch (...) {
      // An unreadable tree becomes one failure for the folder, and its siblings still restore.
      fail(relative, "its contents cannot be read from the destination: " + describeError(std::current_exception()));
      co_return;
    }
    for (const SnapshotNode& child : tree) {
      const std::string childRelative = joinSnapshotPath(relative, child.name);
      co_await entry(directory, child, childRelative);
    }
  }

  asio::awaitable<void> entry(const Directory& directory, const SnapshotNode& node, const std::string& relative) {
    if (settings_.beforeEntry) settings_.beforeEntry(relative);
    try {
      switch (node.kind) {
        case EntryKind::directory: co_await folder(directory, node, relative); break;
        case EntryKind::regular: co_await file(directory, node, relative); break;
        case EntryKind::symbolicLink: link(directory, node, relative); break;
        // Any kind other than folder, regular file or symbolic link is made by special().
        default: special(directory, node, relative); break;
      }
    } catch (...) {
      // Any exception from one entry becomes a failure for its path rather than ending the
      // restore.
      fail(relative, describeError(std::current_exception()));
    }
  }

  // The folder `node` in `directory`, made when missing, with its contents; its own metadata
  // last, so the times stay as they were.
  asio::awaitable<void> folder(const Directory& directory, const SnapshotNode& node, const std::string& relative,
                               bool withContents = true) {
    std::optional<Directory> opened = open(directory, node, relative);
    // open has already recorded the failure.
    if (!opened) co_return;
    if (withContents) co_await folderContents(*opened, node, relative);
    // Applied after the contents, because making children changes the folder's modification time.
    applyTo(opened->fd(), node, relative);
  }

  // Opens (making it when missing) the folder `node` of `directory`; absent when something
  // else is in its place.
  std::optional<Directory> open(const Directory& directory, const SnapshotNode& node, const std::string& relative) {
    try {
      // The folder is made owner-only while it is filled. Its recorded mode is applied later by
      // applyTo, so a read-only folder can still receive its contents.
      directory.makeDirectory(node.name, 0700);
      return directory.openChild(node.name);
    } catch (const std::system_error& error) {
      // Errors that mean a non-folder occupies the name become "in the way". This includes a
      // symbolic link, which opening without following reports as too many link levels. Other
      // errors keep their system message.
      fail(relative, isAlreadyThere(error) || error.code() == std::errc::not_a_directory ||
                             error.code() == std::errc::too_many_symbolic_link_levels
                         ? "is in the way: something that is not a folder is there"
                         : error.what());
      return std::nullopt;
    }
  }

  asio::awaitable<void> file(const Directory& directory, const SnapshotNode& node, const std::string& relative) {
    if (!mayReplace(directory, node.name, relative)) co_return;
    const std::string temporary = temporaryName();
    if (node.isHardLinked()) {
      // A later name of a hard-linked file links to the first one restored. For example, "a/b/f"
      // is split at the last slash into the parent "a/b", opened beneath the target, and the leaf
      // "f". A name with no slash links from the target itself.
      if (const auto first = links_.find(node.device, node.inode)) {
        const auto slash = first->rfind('/');
        const Directory from = slash == std::string::npos ? target_.duplicate() : target_.openBeneath(first->substr(0, slash));
        // The link is made under a temporary name and placed like a file. No metadata is applied,
        // since the new name shares the first name's inode.
        directory.makeHardLink(from, slash == std::string::npos ? *first : first->substr(slash + 1), temporary);
        place(directory, temporary, node.name, relative);
        co_return;
      }
    }
    if (!node.content) {
      fail(relative, "its content never reached the destination");
      co_return;
    }
    bool written = false;
    try {
      {
        // The inner block closes the descriptor before the rename in place().
        const platform::FileDescriptor fd = directory.createFile(temporary, 0600);
        auto writer = std::make_shared<FileWriter>(fd.get(), node.size, node.content->sha256);
        try {
          std::shared_ptr<ContentSink> sink = writer;
          co_await repository_.storage().downloadContent(node.content->item, node.content->revision, std::move(sink),
                                                         repository_.tokens());
        } catch (const StorageError& error) {
          // Only notFound is reworded, naming the missing revision and item. Other storage errors
          // propagate unchanged.
          if (error.kind() != StorageError::Kind::notFound) throw;
          throw std::runtime_error("its stored copy (revision " + node.content->revision + " of " + node.content->item +
                                   ") is gone from the destination");
        }
        // Applied to the open descriptor once the content is complete, so the written data does
        // not disturb the restored times.
        applyTo(fd.get(), node, relative);
      }
      // From here on, a failure can only come from place().
      written = true;
      place(directory, temporary, node.name, relative);
    } catch (...) {
      // Before writing finished, the temporary file is removed, and a failed removal is ignored.
      // After that, place() may already have removed it, so it is removed only if it still exists.
      if (!written || directory.metadataIfExists(temporary)) {
        try {
          directory.remove(temporary, false);
        } catch (const std::exception&) {
        }
      }
      // entry() records the failure for this path.
      throw;
    }
    // Recorded only after placement, so a copy that failed is never used as a link source.
    if (node.isHardLinked()) links_.add(node.device, node.inode, relative);
  }

  void link(const Directory& directory, const SnapshotNode& node, const std::string& relative) {
    if (!mayReplace(directory, node.name, relative)) return;
    const std::string temporary = temporaryName();
    directory.makeSymbolicLink(temporary, node.linkTarget);
    // The link's own metadata is set without following it, before it takes its name.
    for (const std::string& problem : applier_.applyAt(directory, temporary, node)) notes(relative, problem);
    place(directory, temporary, node.name, relative);
  }

  void special(const Directory& directory, const SnapshotNode& node, const std::string& relative) {
    // Device nodes are attempted only when owners are restored, which only a privileged process
    // can do.
    if ((node.kind == EntryKind::characterDevice || node.kind == EntryKind::blockDevice) && !settings_.restoreOwners) {
      fail(relative, "is a device node, which only a privileged user can make");
      return;
    }
    if (!mayReplace(directory, node.name, relative)) return;
    const std::string temporary = temporaryName();
    // Made owner-only at first; the recorded mode comes from the applier afterwards.
    directory.makeSpecialFile(temporary, node.kind, 0600, node.specialDevice);
    for (const std::string& problem : applier_.applyAt(directory, temporary, node)) notes(relative, problem);
    place(directory, temporary, node.name, relative);
  }

  // Whether the entry `name` may be made: nothing there, or something `overwrite` replaces.
  bool mayReplace(const Directory& directory, const std::string& name, const std::string& relative) {
    const auto existing = directory.metadataIfExists(name);
    if (!existing) return true;
    // A folder in the way is always a failure, even with overwrite.
    if (existing->kind == EntryKind::directory) {
      fail(relative, "is in the way: a folder is there");
      return false;
    }
    // Without overwrite, an existing non-folder entry is counted as kept and left untouched.
    if (!settings_.overwrite) {
      ++kept_;
      return false;
    }
    return true;
  }

  // Gives the finished `temporary` its real name.
  void place(const Directory& directory, const std::string& temporary, const std::string& name,
             const std::string& relative) {
    try {
      // Without overwrite, an entry that appeared since mayReplace makes the rename fail with
      // file_exists.
      directory.rename(temporary, name, settings_.overwrite);
      ++restored_;
    } catch (const std::system_error& error) {
      // The temporary name is removed on any rename failure before the error is judged.
      directory.remove(temporary, false);
      if (!isAlreadyThere(error)) throw;
      ++kept_;  // made meanwhile by someone else, and not ours to replace
    }
    (void)relative;
  }

  // One path of the snapshot, at the same place below the target; the folders on the way
  // are made as the snapshot has them, each given its own metadata once what lies below is in.
  asio::awaitable<void> path(const Snapshot& snapshot, const std::string& path) {
    const std::vector<std::string> parts = SnapshotSelection::components(path);
    // An empty path restores the whole tree into the target.
    if (parts.empty()) {
      const std::string top;
      co_await folderContents(target_, snapshot.root, top);
      co_return;
    }
    std::vector<std::pair<Directory, SnapshotNode>> way;
    Directory at = target_.duplicate();
    std::string relative;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      relative = joinSnapshotPath(relative, parts[i]);
      // Each prefix of the path is resolved in the snapshot, so intermediate folders get their
      // recorded metadata.
      SnapshotNode node = co_await SnapshotSelection::nodeAt(repository_, root_, snapshot, relative);
      if (i + 1 == parts.size()) {
        // The last component is restored fully, with contents if it is a folder.
        co_await entry(at, node, relative);
        break;
      }
      // Intermediate folders are only opened or made, not filled. If one cannot be opened, the
      // rest of this path is skipped.
      std::optional<Directory> opened = open(at, node, relative);
      if (!opened) break;
      // A duplicate descriptor is kept so the folder's metadata can be set once everything below
      // it is in.
      way.emplace_back(opened->duplicate(), std::move(node));
      at = std::move(*opened);
    }
    // Innermost first: for "a/b/c", b's times are set before a's, so setting b does not change a's
    // times again.
    for (auto it = way.rbegin(); it != way.rend(); ++it) applyTo(it->first.fd(), it->second, it->second.name);
  }

  void applyTo(int fd, const SnapshotNode& node, const std::string& relative) {
    // Each metadata problem becomes a failure. The entry stays in place.
    for (const std::string& problem : applier_.apply(fd, node)) notes(relative, problem);
  }

  // Metadata that could not be given back: the entry is there, but not exactly as it was.
  void notes(const std::string& relative, const std::string& problem) { fail(relative, "could not restore " + problem); }

  void fail(const std::string& relative, std::string reason) {
    // Failures name the full path below the target's path, not the snapshot-relative one.
    failures_.push_back({(targetPath_ / relative).string(), std::move(reason)});
  }


  // The whole snapshot, or the given paths of it.
  asio::awaitable<void> all(const Snapshot& snapshot, const std::vector<std::string>& paths) {
    if (paths.empty()) {
      const std::string top;
      // The whole tree goes into the target itself. The snapshot root's metadata is then applied
      // to the target.
      co_await folderContents(target_, snapshot.root, top);
      applyTo(target_.fd(), snapshot.root, top);
    } else {
      // Each selected path restores independently, in the order given.
      for (const std::string& one : paths) co_await path(snapshot, one);
    }
  }

  RestoreOutcome outcome(const Snapshot& snapshot, const fs::path& target) const {
    std::vector<std::string> failedFiles;
    for (const BackupFailure& failure : failures_) failedFiles.push_back(failure.path);
    // The run succeeds only with no failures. restored_ fills the uploaded count and kept_ the
    // unchanged count, and kept_ is also returned as keptExisting.
    return RestoreOutcome{BackupReport(platform::makeUuid(), settings_.clock(), failedFiles.empty(), restored_, kept_,
                                       static_cast<std::int64_t>(failedFiles.size()), failedFiles, {snapshot.source},
                                       "Restored snapshot " + snapshot.id + " into " + target.string(),
                                       /*viewed=*/false, ReportKind::restore, std::nullopt, std::nullopt),
                          failures_, kept_};
  }

  SnapshotRepository& repository_;
  RootRecord root_;
  RestoreSettings settings_;
  Directory target_;
  fs::path targetPath_;
  MetadataApplier applier_;
  HardLinkIndex links_;
  std::vector<BackupFailure> failures_;
  std::int64_t restored_ = 0;
  std::int64_t kept_ = 0;
};

}  // namespace

asio::awaitable<RestoreOutcome> run(SnapshotRepository& repository, RootRecord root, Snapshot snapshot, fs::path target,
                                    RestoreSettings settings) {
  // Where the target is, is the caller's choice: its parents are made by path.
  fs::create_directories(target);
  // The paths are copied before settings is moved into the Restore.
  const std::vector<std::string> paths = settings.paths;
  // Directory::open throws std::system_error when the target cannot be opened, before any entry is
  // made.
  auto restore = std::make_unique<Restore>(repository, std::move(root), std::move(settings), Directory::open(target), target);
  co_await restore->all(snapshot, paths);
  // The report and failures are built only after the whole walk has finished.
  RestoreOutcome outcome = restore->outcome(snapshot, target);
  co_return outcome;
}

}  // namespace riro::RestoreRun
