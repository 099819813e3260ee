// One backup of catalogued folders to a destination: the main application's run.
//
// Each folder has a top-level folder of its own on the destination, named in a record that
// says whose it is (RootRecord: source path, host, user); a run writes only into its own. It
// is walked through directory descriptors (SourceWalk) and compared with the newest snapshot
// of that folder on the destination, never with anything kept locally: an entry whose stamp
// (size, modification and change time, inode) is unchanged keeps its stored content, and the
// rest is read (FileReader: the file the walk saw, hashed as it is read) and stored. The
// destination's folder mirrors the newest state: new and changed files are stored (what they
// replace kept as revisions), entries gone or changed in kind are retired (kept as revisions
// too), copies missing on the destination are stored again. The run ends by writing one
// snapshot of each folder (SnapshotWriter): every entry with its metadata and the revision
// and SHA-256 of its content.
//
// Failures: one file's (it cannot be read, it changed meanwhile, the destination cannot hold
// its name or size) fail that file only, without retry; the snapshot keeps its previous
// content where there is one. The destination's own failures (StorageError::network: a full
// or failing disk, a lost connection) are retried (RetryPolicy waits, at most maxAttempts in
// all); after a few files in a row fail that way the destination is taken as gone and the
// rest are counted failed without trying. A folder that cannot be listed keeps its previous
// snapshot and is reported with a restore-access marker. After the copies, every file
// replaced in this run is pruned to `keepRevisions` kept revisions.
//
// Callers hold the destination's writer lock (VersionedStorage::lockForWriting).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/Date.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/reports/BackupReport.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace riro {

// Where a run stands; sent after the walk (totals known) and after every file.
struct BackupProgress {
  std::int64_t filesDone = 0;
  std::int64_t filesTotal = 0;  // files that need copying
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  std::string currentFile;  // local path of the file being copied, empty when none
};

struct BackupFailure {
  std::string path;
  std::string reason;
};

struct BackupOutcome {
  BackupReport report{Uuid(), Date(), false, 0, 0, 0, {}, {}, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};
  std::vector<BackupFailure> failures;  // why each of report.failedFiles failed
  std::int64_t bytesUploaded = 0;       // of the files stored in full
  std::vector<std::string> snapshots;   // ids of the snapshots written
};

struct BackupSettings {
  std::int64_t keepRevisions = 10;
  std::size_t parallelUploads = 4;
  std::int64_t maxAttempts = 3;
  double retryBaseDelaySeconds = RiroVarudozadiConstants::retryPolicyBaseDelaySeconds;
  double retryMaxDelaySeconds = RiroVarudozadiConstants::retryPolicyMaxDelaySeconds;
  // Whose backup this is: the owner recorded for each top-level folder and snapshot.
  std::string host;
  std::string user;
  std::uint32_t uid = 0;
  // The top-level folder that a backup made before folders had records holds for `folder`,
  // if any: it is taken over rather than copied anew.
  std::function<std::optional<std::string>(const std::string& folder)> legacyFolderName;
  // Why `folder` must not be backed up to this destination, if it must not (it holds the
  // destination, or lies inside it): it then fails, and nothing of it is read.
  std::function<std::optional<std::string>(const std::string& folder)> refusal;
  // The copies stored by runs that wrote no snapshot (killed, say), to take over rather than
  // copy again; none when null. The run records its own in it.
  class UploadJournal* journal = nullptr;
  unsigned walkThreads = 4;
  std::function<void(const BackupProgress&)> progress;  // on the awaiting coroutine's thread
  // Called with a file's path below its folder just before it is opened to be read: a seam for
  // tests that change the tree at that moment.
  std::function<void(const std::string& relative)> beforeRead;
  std::function<Date()> clock = &Date::now;
};

namespace BackupRun {

// Backs up `folders` (canonical absolute paths of catalogued folders) and returns the
// report, which the caller saves. Never fails for a file or folder; throws only when the
// destination's records cannot be read at all.
asio::awaitable<BackupOutcome> run(std::vector<std::string> folders, SnapshotRepository& repository,
                                   BackupSettings settings);

// The report of a run that could not start: nothing uploaded, `success` false, `reason` as
// its notes.
BackupReport failedToStart(const std::vector<std::string>& folders, const std::string& reason, Date now);

}  // namespace BackupRun
}  // namespace riro
