// Bringing one snapshot of a folder back into a local directory, exactly as it was: files with
// their content (checked against the snapshot's SHA-256 as it is written, holes left as
// holes), folders, symbolic links, hard links, fifos and, for a privileged process, device
// nodes; modes, times (a folder's last, once its contents are in), extended attributes and
// ACLs, and, for a privileged process, owners. Nothing deleted before the snapshot comes back,
// and no folder made after it.
//
// All work in the target goes through directory descriptors: every name is made or opened in
// its held parent with no symbolic link followed, and files are written under a temporary
// name of fixed length (so a name of NAME_MAX bytes restores) and renamed into place once
// whole and checked. A user who owns the target and swaps a folder for a link meanwhile cannot
// make us write elsewhere.
//
// Existing entries are kept unless `overwrite` (folders are entered either way; something
// else in a folder's place is a failure). A file whose stored copy is gone or damaged is a
// failure naming it, never a silent good file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/backup/BackupRun.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace riro {

struct RestoreSettings {
  bool overwrite = false;
  // Paths inside the snapshot to restore ("a/b"); everything when empty. Each comes back at
  // the same place below the target, the folders on the way included.
  std::vector<std::string> paths;
  // Give entries back to their owners; only a privileged process can.
  bool restoreOwners = false;
  std::function<Date()> clock = &Date::now;
  // Called with an entry's path below the target just before it is made: a seam for tests
  // that change the target at that moment.
  std::function<void(const std::string& relative)> beforeEntry;
};

struct RestoreOutcome {
  // Kind restore; uploadedFileCount counts files brought back, unchangedFileCount those kept.
  BackupReport report{Uuid(), Date(), false, 0, 0, 0, {}, {}, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};
  std::vector<BackupFailure> failures;
  std::int64_t keptExisting = 0;
};

namespace RestoreRun {

// Restores `snapshot` of `root` into `target` (made when missing, with its parents). Throws
// SelectionError when a path is not in the snapshot, std::system_error when the target
// cannot be made or opened; everything else is a failure in the outcome.
asio::awaitable<RestoreOutcome> run(SnapshotRepository& repository, RootRecord root, Snapshot snapshot,
                                    std::filesystem::path target, RestoreSettings settings);

}  // namespace RestoreRun
}  // namespace riro
