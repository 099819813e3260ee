/*
 * Restores by a depth-first walk: run() finds the folder's remote root, makes the target and hands
 * both to Restore::folder, which lists each destination folder, makes its local directories and
 * downloads its files one at a time. Each failure is recorded with its path and the walk goes on;
 * the counts and failures then make the restore report.
 */
#include "core/backup/RestoreRun.hpp"

#include <stdexcept>

#include "core/backup/ErrorDescription.hpp"
#include "core/providers/RevisionKeeping.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Uuid.hpp"

namespace riro::RestoreRun {
namespace {

namespace fs = std::filesystem;
using Type = platform::FileStatus::Type;

// Only a single plain path component passes, so a destination name cannot lead above or beside the
// folder being restored.
bool isSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

class Restore {
 public:
  Restore(StorageProvider& provider, TokenProvider& tokens, RestoreSettings settings)
      : provider_(provider), tokens_(tokens), settings_(std::move(settings)) {}

  asio::awaitable<void> folder(const std::string& remoteID, const fs::path& local) {
    std::vector<ProviderItem> children;
    try {
      // A folder that cannot be listed is one failure under its local path, and nothing below it
      // is tried.
      children = co_await provider_.listChildren(remoteID, tokens_);
    } catch (...) {
      fail(local.string(), "cannot be listed on the destination: " + describeError(std::current_exception()));
      co_return;
    }
    for (const ProviderItem& item : children) {
      if (!isSafeName(item.name)) {
        // Recorded as "?" under the folder, since the refused name is never joined into a path.
        fail((local / "?").string(), "refused the name \"" + item.name + "\" from the destination");
        continue;
      }
      const fs::path path = local / item.name;
      if (item.isFolder) {
        if (co_await makeDirectory(path)) co_await folder(item.id, path);
      } else {
        co_await file(item.id, path);
      }
    }
  }

  asio::awaitable<bool> makeDirectory(const fs::path& path) {
    try {
      // Symbolic links are not followed, so a link to a directory counts as in the way and its
      // branch stops.
      const auto status = platform::fileStatusNoFollowIfExists(path);
      if (status && status->type == Type::directory) co_return true;
      if (status) {
        fail(path.string(), "is in the way: not a folder");
        co_return false;
      }
      fs::create_directory(path);
      co_return true;
    } catch (...) {
      fail(path.string(), describeError(std::current_exception()));
      co_return false;
    }
  }

  asio::awaitable<void> file(const std::string& remoteID, const fs::path& path) {
    try {
      std::optional<std::string> revision;
      if (settings_.at) {
        const auto chosen = co_await revisionAt(remoteID, *settings_.at);
        if (!chosen) co_return;  // it did not exist yet
        revision = *chosen;
      }
      const auto existing = platform::fileStatusNoFollowIfExists(path);
      // An existing entry that is not a regular file is reported and never replaced; an existing
      // file is kept and counted unless overwrite is set.
      if (existing && (!settings_.overwrite || existing->type != Type::regular)) {
        if (existing->type != Type::regular) fail(path.string(), "is in the way: not a file");
        else ++kept_;
        co_return;
      }
      // Arguments as named values: GCC 12 destroys some temporaries of a co_await expression twice.
      std::optional<std::string> revisionID = revision && revision->empty() ? std::nullopt : revision;
      StorageProvider::DownloadProgress noProgress;
      co_await provider_.downloadFile(remoteID, path, std::move(revisionID), tokens_, std::move(noProgress));
      ++restored_;
    } catch (...) {
      fail(path.string(), describeError(std::current_exception()));
    }
  }

  // The revision of `fileID` stored last at or before `at`: "" for the current content, absent
  // when every one is newer.
  asio::awaitable<std::optional<std::string>> revisionAt(const std::string& fileID, Date at) {
    std::optional<std::string> best;
    // Starts below any real time; a later candidate must be strictly newer, so on a tie the
    // current content, looked at first, stays. With at = 100, current modified at 120 and
    // revisions at 90 and 95, the revision at 95 is chosen.
    double bestTime = -1e300;
    const FileMetadata current = co_await provider_.getFileMetadata(fileID, tokens_);
    if (current.modifiedTime && current.modifiedTime->unixSeconds() <= at.unixSeconds()) {
      best = "";
      bestTime = current.modifiedTime->unixSeconds();
    }
    // Only back ends that keep revisions are asked; with others only the current content can be
    // chosen.
    if (auto* keeping = dynamic_cast<RevisionKeeping*>(&provider_)) {
      const std::vector<RevisionMetadata> revisions = co_await keeping->listRevisions(fileID, tokens_);
      for (const RevisionMetadata& revision : revisions) {
        const auto time = revision.modifiedTime ? platform::DateFormatting::parseIso8601(*revision.modifiedTime)
                                                : std::nullopt;
        if (time && time->unixSeconds() <= at.unixSeconds() && time->unixSeconds() > bestTime) {
          best = revision.id;
          bestTime = time->unixSeconds();
        }
      }
    }
    co_return best;
  }

  void fail(std::string path, std::string reason) { failures_.push_back({std::move(path), std::move(reason)}); }

  StorageProvider& provider_;
  TokenProvider& tokens_;
  RestoreSettings settings_;
  std::vector<BackupFailure> failures_;
  std::int64_t restored_ = 0;
  std::int64_t kept_ = 0;
};

}  // namespace

asio::awaitable<RestoreOutcome> run(std::string folder, fs::path target, StorageProvider& provider,
                                    TokenProvider& tokenProvider, const BackupMapping& mapping,
                                    RestoreSettings settings) {
  // A mapped folder without a remote folder ID is refused as if it had never been backed up.
  const auto root = mapping.roots.find(folder);
  if (root == mapping.roots.end() || !root->second.remoteFolderID) {
    throw std::invalid_argument(folder + " has not been backed up to this destination");
  }
  const auto clock = settings.clock;
  Restore restore(provider, tokenProvider, std::move(settings));
  // The target and its missing parents are made first; a failure here throws instead of being
  // recorded.
  fs::create_directories(target);
  co_await restore.folder(*root->second.remoteFolderID, target);

  std::vector<std::string> failedFiles;
  // Only paths go into the report; the reasons stay in the outcome's failures.
  for (const BackupFailure& failure : restore.failures_) failedFiles.push_back(failure.path);
  RestoreOutcome outcome{
      BackupReport(platform::makeUuid(), clock(), failedFiles.empty(), restore.restored_, restore.kept_,
                   static_cast<std::int64_t>(failedFiles.size()), failedFiles, {folder},
                   "Restored into " + target.string(), /*viewed=*/false, ReportKind::restore, std::nullopt,
                   std::nullopt),
      restore.failures_, restore.kept_};
  co_return outcome;
}

}  // namespace riro::RestoreRun
