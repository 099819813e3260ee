// One backup of catalogued folders to a storage back end: the main application's run.
//
// For each folder the tree is walked without following symbolic links. Symbolic links are
// not backed up (a back end stores files and folders only, and a link's target may lie
// anywhere); they are counted and named in the report's notes. Special files (devices,
// pipes, sockets) are skipped silently. Every folder is made on the destination, empty ones
// too, under one top-level folder per catalogued folder (its name, or "name (2)", … when
// another catalogued folder has it).
//
// A file is unchanged when its size, modification time, change time and inode number all
// equal those recorded at its last copy; unchanged files are counted and not touched. New and
// changed files are uploaded, a changed one replacing its earlier copy (so the back end keeps
// that as a revision). A file that changes while it is read is counted failed and not
// recorded, so the next run copies it again. A file deleted locally stays on the destination.
//
// Failures of the back end's network kind are retried (RetryPolicy waits, at most
// maxAttempts in all); forbidden and notFound are not. After a few files in a row fail that
// way, the destination is taken as gone and the rest are counted failed without trying. A
// folder that cannot be listed is skipped and its path reported with a restore-access marker.
// After the copies, every file replaced in this run is pruned to `keepRevisions` kept
// revisions, when the back end keeps revisions (RevisionKeeping).
//
// The mapping is journalled after every copy and committed at the end (BackupMappingStore),
// so a killed run costs at most the copies in flight. Callers hold the BackupLock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/Date.hpp"
#include "core/backup/BackupMappingStore.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/providers/StorageProvider.hpp"
#include "core/reports/BackupReport.hpp"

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
  std::int64_t bytesUploaded = 0;
  std::int64_t symbolicLinksSkipped = 0;
};

struct BackupSettings {
  std::int64_t keepRevisions = 10;
  std::size_t parallelUploads = 4;
  std::int64_t maxAttempts = 3;
  double retryBaseDelaySeconds = RiroVarudozadiConstants::retryPolicyBaseDelaySeconds;
  double retryMaxDelaySeconds = RiroVarudozadiConstants::retryPolicyMaxDelaySeconds;
  // Left out of every walk (the destination itself, when it lies inside a backed-up folder).
  std::optional<std::filesystem::path> excludedPath;
  std::function<void(const BackupProgress&)> progress;  // on the awaiting coroutine's thread
  std::function<Date()> clock = &Date::now;
};

namespace BackupRun {

// Backs up `folders` (canonical absolute paths of catalogued folders) and returns the
// report, which the caller saves. Never fails for a file or folder; throws only when the
// mapping cannot be loaded.
asio::awaitable<BackupOutcome> run(std::vector<std::string> folders, StorageProvider& provider,
                                   TokenProvider& tokenProvider, BackupMappingStore& mapping,
                                   BackupSettings settings);

// The report of a run that could not start: nothing uploaded, `success` false, `reason` as
// its notes, every folder failed.
BackupReport failedToStart(const std::vector<std::string>& folders, const std::string& reason, Date now);

}  // namespace BackupRun
}  // namespace riro
